// The layout of a mapped GL image, read from the metadata the GL driver
// attached to its buffer: AMD's image descriptor, whose words 0 to 7 are
// metadata words 2 to 9 (little-endian 32-bit words).
#pragma once

#include <cstdint>
#include <memory>

#include <driver_types.h>

#include "memory/cuda_array.h"

namespace quorvane {

struct IsaInfo;

struct MappedSurface {
  /// Bytes from one row to the next.
  std::uint64_t pitch = 0;
  /// Bytes of the mapping: every row at that pitch.
  std::uint64_t size = 0;
  /// All zero for a linear surface.
  ArraySwizzle swizzle;
};

/// A linear surface takes the pitch its descriptor records when that covers
/// a row (the driver pads rows to its alignment); without one, its rows lie
/// as the GPU's image unit steps them (generation 9: unpadded, later ones:
/// padded to the row alignment), and without a descriptor unpadded. A
/// tiled one is described by its swizzle record.
MappedSurface describeMappedSurface(const IsaInfo& isa, const cudaChannelFormatDesc& format, std::uint64_t width,
                                    std::uint64_t height, const void* metadata, std::uint32_t metadataSize);

/// The CUDA array of a mapped image at `address`; it owns no memory.
std::unique_ptr<CUDAArray> makeSurfaceArray(std::uint64_t address, std::uint64_t width, std::uint64_t height,
                                            const cudaChannelFormatDesc& format, const MappedSurface& surface);

} // namespace quorvane
