/*
 * Builds a copy's tiled-layout record from an array's stored swizzle words, with mode 0 meaning
 * linear. It also enforces the two rules a tiled copy needs: at most one side is tiled, and both
 * the start and the width are multiples of the element size.
 */
#include "engine/array_swizzle.h"

#include "foundation/api_error.h"

namespace quorvane {

Swizzle arraySwizzle(const CUDAArray& array) {
  Swizzle swizzle;
  if (array.swizzle.mode == 0) return swizzle;
  swizzle.mode = array.swizzle.mode;
  swizzle.extent = array.swizzle.wordA;
  swizzle.heightMinusOne = array.swizzle.wordB;
  swizzle.log2ElementSize = array.swizzle.log2ElementSize;
  swizzle.surface = array.address;
  return swizzle;
}

Swizzle copySwizzle(const CUDAArray* dst, const CUDAArray* src) {
  const Swizzle to = dst ? arraySwizzle(*dst) : Swizzle{};
  const Swizzle from = src ? arraySwizzle(*src) : Swizzle{};
  if (to.mode != 0 && from.mode != 0)
    throw ApiError(cudaErrorNotSupported, "%s", "A copy between two tiled arrays is not supported");
  return to.mode != 0 ? to : from;
}

void requireWholeElements(const Swizzle& swizzle, std::uint64_t x, std::uint64_t width) {
  // Applies to tiled layouts only. For 8-byte elements (log2 of 3), partial is 7, so x 16 with
  // width 24 passes ((16|24)&7 = 0), while x 4 is rejected.
  const std::uint64_t partial = (std::uint64_t{1} << swizzle.log2ElementSize) - 1;
  if (swizzle.mode != 0 && ((x | width) & partial) != 0)
    throw ApiError(cudaErrorInvalidValue, "%s", "A copy of a tiled array moves whole elements");
}

} // namespace quorvane
