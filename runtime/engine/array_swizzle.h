// The layout record that a copy with CUDA array sides hands to its stream:
// a tiled array's (a mapped graphics image), so that the copy goes through
// the device library's tiled copy instead of reading the surface as rows.
#pragma once

#include <cstdint>

#include "engine/swizzle.h"
#include "memory/cuda_array.h"

namespace quorvane {

/// The layout of an array's memory; mode 0 for linear memory.
Swizzle arraySwizzle(const CUDAArray& array);

/// The layout a copy between two sides hands on, each an array or null for
/// plain memory: the tiled array's, mode 0 when neither is tiled. Code 801
/// when both are: one copy moves between a tiled and a linear side.
Swizzle copySwizzle(const CUDAArray* dst, const CUDAArray* src);

/// Code 1 unless `width` bytes from byte `x` of a row of a tiled array are
/// whole elements: a tiled copy moves elements.
void requireWholeElements(const Swizzle& swizzle, std::uint64_t x, std::uint64_t width);

} // namespace quorvane
