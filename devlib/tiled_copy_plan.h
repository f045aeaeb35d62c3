// How a tiled copy sizes its launch and describes the surface's layout to
// its kernel: the generic build in the record, the per-mode builds in the
// kernel itself.
#pragma once

#include <cstdint>

#include <quorvane/device_library.h>

#include "kernels/records.h"
#include "kernels/tiled_copy_body.h"
#include "launch_geometry.h"

namespace quorvane::devlib {

/// What the tiled copy reads of the stream's device.
struct TiledCopyDevice {
  std::uint32_t isaMajor = 9;
  std::uint32_t isaMinor = 0;
  std::uint32_t tileConfig[3] = {};
};

/// gfx10.3 and later use gfx10's second pattern set.
constexpr bool usesSecondPatternSet(std::uint32_t isaMajor, std::uint32_t isaMinor) {
  return isaMajor > 10 || (isaMajor == 10 && isaMinor >= 3);
}

/// The layout of a mode on a generation with a tile configuration: its
/// equation (count 0 where there is none, or where it would move two
/// elements of a 2D surface onto one place) and the part of a block such a
/// surface covers.
TiledLayout tiledLayout(std::uint32_t isaMajor, bool patternSet, const std::uint32_t (&tileConfig)[3],
                        AmdSwizzleMode mode, std::uint8_t log2ElementSize);

/// Whether two layouts place every element alike.
bool sameLayout(const TiledLayout& a, const TiledLayout& b);

/// The layout of a mode on the device itself: its generation, pattern set
/// and tile configuration.
TiledLayout deviceTiledLayout(const TiledCopyDevice& device, AmdSwizzleMode mode, std::uint8_t log2ElementSize);

/// Block bits and the launch grid, which covers the rectangle with 16 x 16
/// work-items that move 8 elements each; and how far into the surface the
/// blocks the rectangle touches reach (bytes from its start).
struct TiledCopyPlan {
  unsigned blockBits = 0;
  LaunchExtent grid;
  LaunchExtent block;
  std::uint64_t reach = 0;
};

/// Fills the generic record's layout fields (blocksPerRow, equation, s, t)
/// from the surface and the device; the caller has set the rest.
TiledCopyPlan planTiledCopy(TiledCopyRecord& record, std::uint32_t extent, std::uint8_t log2ElementSize,
                            AmdSwizzleMode mode, const TiledCopyDevice& device);

/// Fills a per-mode record's blocksPerRow for the layout its kernel has
/// built in.
TiledCopyPlan planPerModeTiledCopy(PerModeTiledCopyRecord& record, std::uint32_t extent, const TiledLayout& layout);

} // namespace quorvane::devlib
