// Where a copy with a tiled side lies in its surface, and whether the SDMA
// engine's tiled copy can address it.
#pragma once

#include <cstdint>

#include "engine/copy_geometry.h"
#include "engine/swizzle.h"

namespace quorvane {

/// The rectangle of a tiled copy in its surface's elements.
struct TiledPlacement {
  /// The source is the tiled side.
  bool toLinear = false;
  std::uint64_t tiledX = 0;
  std::uint64_t tiledY = 0;
  /// In elements.
  std::uint64_t width = 0;
  std::uint64_t height = 0;

  /// The SDMA engine's tiled copy describes the surface and the rectangle
  /// lies inside it: its fields hold 14 bits, so surfaces of at most 16384 x
  /// 16384 elements.
  bool withinDmaReach(const Swizzle& swizzle) const;
};

/// The tiled side is the endpoint whose allocation is the surface. Both
/// endpoints may be runtime allocations (a device buffer and an array), so
/// neither one's kind alone can decide it. Code 1 when both or neither lie
/// in the surface.
TiledPlacement placeTiledCopy(const CopyGeometry& g, const Swizzle& swizzle, std::uint64_t dstBase,
                              std::uint64_t srcBase);

} // namespace quorvane
