// The refusals every tiled copy meets before anything is submitted, whichever
// engine moves it: the kernels and the SDMA engine follow the layout with no
// bound of their own, so a copy without a layout, or one whose blocks pass
// the surface's mapped bytes, must never reach either. And which layouts the
// SDMA engine has: fewer than the kernels.
#pragma once

#include <cstdint>

#include <quorvane/device_library.h>

#include "tiled_copy_plan.h"

namespace quorvane::devlib {

/// A rectangle of elements in a tiled surface.
struct TiledRectangle {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t tiledX = 0;
  std::uint32_t tiledY = 0;
};

/// Throws unless a copy of `rectangle` can be made on `device`: code 1 where
/// AMD has no layout for the mode and element size on the generation
/// (elements above 16 bytes among them), code 801 where it has none for the
/// device's tile configuration or one that puts two elements on one place,
/// code 1 where the blocks the rectangle touches reach past `surfaceSize`.
void requireTiledCopyFits(const TiledCopyDevice& device, const TiledRectangle& rectangle, std::uint32_t extent,
                          std::uint64_t surfaceSize, std::uint8_t log2ElementSize, AmdSwizzleMode mode);

/// Whether the device's SDMA engine can lay out a copy of `mode` that
/// requireTiledCopyFits lets through. Part of the GPU, it has the modes the
/// GPU has; the kernels also serve, by the builders' rules, modes the GPU
/// lacks (gfx9's variable-size modes, gfx11's z and r modes without a table
/// of their own), which must therefore take the kernel.
bool dmaHasLayout(const TiledCopyDevice& device, AmdSwizzleMode mode);

/// The bytes from a surface's start to the end of the block of its last row
/// and column in the device's layout: what a copy of the whole surface
/// reaches. 0 where the device has no layout a copy could follow.
std::uint64_t tiledSurfaceBytes(const TiledCopyDevice& device, std::uint32_t width, std::uint32_t height,
                                std::uint32_t extent, std::uint8_t log2ElementSize, AmdSwizzleMode mode);

} // namespace quorvane::devlib
