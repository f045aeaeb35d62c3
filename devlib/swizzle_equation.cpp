/*
 * Gives the constant-expression swizzle builders out-of-line definitions: each wrapper forwards
 * its arguments unchanged and returns the builder's result. The header marks some of them as weak
 * exports, so several loaded device libraries can each define them. Nothing here is cached or
 * shared between calls.
 */
#include "swizzle_equation.h"

namespace quorvane {

unsigned swizzleBlockBits(AmdSwizzleMode mode) { return swizzle::blockBits(mode); }

unsigned swizzleBlockBitsGfx12(AmdSwizzleMode mode) { return swizzle::blockBitsGfx12(mode); }

// The builder writes all of its results into the caller's array; nothing is returned.
void buildGfx9Block256(AmdSwizzleMode mode, std::uint8_t log2ElementSize, std::uint64_t (&masks)[40]) {
  swizzle::gfx9Block256(mode, log2ElementSize, masks);
}

SwizzleEquation buildSwizzleEquationGfx9(AmdSwizzleMode mode, std::uint8_t log2ElementSize, std::uint32_t xorBitsA,
                                         std::uint32_t xorBitsB, std::uint32_t xorBitsC, std::uint32_t firstXorBit) {
  return swizzle::gfx9Equation(mode, log2ElementSize, xorBitsA, xorBitsB, xorBitsC, firstXorBit);
}

SwizzleEquation buildSwizzleEquation(std::uint32_t gfxMajor, AmdSwizzleMode mode, std::uint8_t log2ElementSize,
                                     std::uint32_t tileConfig0, std::uint32_t tileConfig1, bool patternSet,
                                     std::uint32_t tileConfig2) {
  return swizzle::equation(gfxMajor, mode, log2ElementSize, tileConfig0, tileConfig1, patternSet, tileConfig2);
}

namespace detail {
// A null from the table lookup passes straight back to the caller.
const swizzle::PatternInfo* getPatInfoGfx10(AmdSwizzleMode mode, std::uint32_t index, bool patternSet) {
  return swizzle::getPatInfoGfx10(mode, index, patternSet);
}
const swizzle::PatternInfo* getPatInfoGfx11(AmdSwizzleMode mode, std::uint32_t index) {
  return swizzle::getPatInfoGfx11(mode, index);
}
} // namespace detail

} // namespace quorvane
