/*
 * Locates a copy's rectangle inside its tiled surface, in elements, taking the endpoint whose base
 * is the surface as the tiled side. It also tests whether the SDMA tiled copy can reach that
 * rectangle.
 */
#include "engine/tiled_copy_placement.h"

#include "engine/sdma_packets.h"
#include "foundation/api_error.h"

namespace quorvane {

bool TiledPlacement::withinDmaReach(const Swizzle& swizzle) const {
  // Both stored dimensions are one less than the real ones, so an extent of 1023 gives a width of
  // 1024.
  const std::uint64_t surfaceWidth = std::uint64_t{swizzle.extent} + 1;
  const std::uint64_t surfaceHeight = std::uint64_t{swizzle.heightMinusOne} + 1;
  return surfaceWidth <= Graph::sdma::copyTiledReach && surfaceHeight <= Graph::sdma::copyTiledReach &&
         tiledX + width <= surfaceWidth && tiledY + height <= surfaceHeight;
}

TiledPlacement placeTiledCopy(const CopyGeometry& g, const Swizzle& swizzle, std::uint64_t dstBase,
                              std::uint64_t srcBase) {
  // A base of 0 never counts as lying in the surface.
  const bool srcInSurface = srcBase != 0 && srcBase == swizzle.surface;
  const bool dstInSurface = dstBase != 0 && dstBase == swizzle.surface;
  if (srcInSurface == dstInSurface)
    throw ApiError(cudaErrorInvalidValue, "%s",
                   srcInSurface ? "Both endpoints of a tiled copy lie in its surface"
                                : "Neither endpoint of a tiled copy lies in its surface");
  TiledPlacement placement;
  placement.toLinear = srcInSurface;
  const std::uint64_t pitch = srcInSurface ? g.srcPitch : g.dstPitch;
  const std::uint64_t offset = (srcInSurface ? g.src : g.dst) - swizzle.surface;
  // With pitch 0 the origin stays at (0, 0). For example, an offset of 8200 with a pitch of 4096
  // and 4-byte elements gives row 2 and column 8 >> 2 = 2.
  if (pitch != 0) {
    placement.tiledY = offset / pitch;
    placement.tiledX = (offset % pitch) >> swizzle.log2ElementSize;
  }
  placement.width = g.width >> swizzle.log2ElementSize;
  placement.height = g.height;
  return placement;
}

} // namespace quorvane
