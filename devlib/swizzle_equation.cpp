#include "swizzle_equation.h"

#include <algorithm>

namespace quorvane {
namespace {

constexpr unsigned maxPositions = 40;
constexpr unsigned yShift = 16;

/// Coordinate bits in the order a pattern places them.
struct CoordinateBits {
  unsigned log2ElementSize;
  unsigned x = 0;
  unsigned y = 0;

  std::uint64_t nextX() { return std::uint64_t{1} << (log2ElementSize + x++); }
  std::uint64_t nextY() { return std::uint64_t{1} << (yShift + y++); }
  /// Even positions take the next y bit, odd ones the next x bit.
  std::uint64_t next(unsigned position) { return position % 2 == 0 ? nextY() : nextX(); }
};

enum : char { X = 'x', Y = 'y' };

/// Positions log2ElementSize to 7 of the micro-block, by variant (1 to 3)
/// and element size: the coordinate and its bit.
constexpr const char* block256[3][5] = {
    {"x0x1x2x3y0y1y2y3", "x0x1x2y0y1y2x3", "x0x1y0y1y2x2", "x0y0y1x1x2", "y0y1x0x1"},
    {"x0x1x2y1y0y2x3y3", "x0x1x2y0y1y2x3", "x0x1y0x2y1y2", "x0y0x1x2y1", "x0y0x1y1"},
    {"y0y1y2x1x0x2x3y3", "y0y1y2x0x1x2x3", "y0y1x0y2x1x2", "y0x0y1x1x2", ""},
};
/// x and y bits the micro-block uses, by element size.
constexpr unsigned block256XBits[5] = {4, 4, 3, 3, 2};
constexpr unsigned block256YBits[5] = {4, 3, 3, 2, 2};

SwizzleEquation zeroEquation() { return SwizzleEquation{}; }

} // namespace

unsigned swizzleBlockBits(AmdSwizzleMode mode) {
  if (mode > 27) return 18;
  const unsigned group = mode & 0x1C;
  if (group == 8 || group == 16 || group == 24) return 16;
  if (mode >= 4 && mode < 24) return 12;
  return 8;
}

unsigned swizzleBlockBitsGfx12(AmdSwizzleMode mode) {
  constexpr unsigned bits[] = {8, 12, 16, 18, 12, 16, 18};
  return mode >= 1 && mode <= 7 ? bits[mode - 1] : 0;
}

void buildGfx9Block256(AmdSwizzleMode mode, std::uint8_t log2ElementSize, std::uint64_t (&masks)[40]) {
  for (unsigned i = 0; i < log2ElementSize && i < 8; ++i) masks[i] = std::uint64_t{1} << i;
  const unsigned variant = mode & 3;
  if (variant == 0 || log2ElementSize > 4) return;
  const char* pattern = block256[variant - 1][log2ElementSize];
  for (unsigned position = log2ElementSize; *pattern; ++position, pattern += 2) {
    const unsigned bit = static_cast<unsigned>(pattern[1] - '0');
    masks[position] = pattern[0] == X ? std::uint64_t{1} << (log2ElementSize + bit)
                                      : std::uint64_t{1} << (yShift + bit);
  }
}

SwizzleEquation buildSwizzleEquationGfx9(AmdSwizzleMode mode, std::uint8_t log2ElementSize, std::uint32_t xorBitsA,
                                         std::uint32_t xorBitsB, std::uint32_t xorBitsC, std::uint32_t firstXorBit) {
  const unsigned variant = mode & 3;
  if (mode == 0 || (variant == 3 && log2ElementSize > 3)) return zeroEquation();
  const unsigned h = swizzleBlockBits(mode);
  std::uint64_t positions[maxPositions] = {};
  CoordinateBits bits{log2ElementSize};
  if (mode <= 3 || variant != 0) {
    buildGfx9Block256(mode, log2ElementSize, positions);
    bits.x = block256XBits[log2ElementSize];
    bits.y = block256YBits[log2ElementSize];
    for (unsigned position = 8; position < h; ++position) positions[position] = bits.next(position);
  } else {
    for (unsigned i = 0; i < log2ElementSize; ++i) positions[i] = std::uint64_t{1} << i;
    for (unsigned position = log2ElementSize; position < 6; ++position)
      positions[position] = (position - log2ElementSize) % 2 == 0 ? bits.nextX() : bits.nextY();
    for (unsigned position = 6; position < h; ++position) positions[position] = bits.next(position);
  }

  if (mode >= 20 && firstXorBit < h) {
    const unsigned first = firstXorBit;
    const unsigned spread = h - first;
    const unsigned group1 = std::min(spread, xorBitsA + xorBitsB);
    const unsigned group2 = first + group1 < h ? std::min(spread - group1, xorBitsC) : 0;
    const unsigned top = std::min(std::max(first + 2 * group1, first + group1 + 2 * group2), maxPositions);
    for (unsigned position = h; position < top; ++position) positions[position] = bits.next(position);
    for (unsigned n = 0; n < group1; ++n) positions[first + n] ^= positions[first + 2 * group1 - 1 - n];
    for (unsigned n = 0; n < group2; ++n)
      positions[first + group1 + n] ^= positions[first + group1 + 2 * group2 - 1 - n];
  }

  SwizzleEquation equation = zeroEquation();
  for (unsigned i = 0; i < h; ++i) equation.terms[i] = static_cast<std::uint32_t>(positions[i]);
  equation.count = static_cast<std::uint8_t>(h);
  return equation;
}

SwizzleEquation buildSwizzleEquation(std::uint32_t gfxMajor, AmdSwizzleMode mode, std::uint8_t log2ElementSize,
                                     std::uint32_t tileConfig0, std::uint32_t tileConfig1, bool,
                                     std::uint32_t tileConfig2) {
  if (mode == 0 || gfxMajor != 9) return zeroEquation();
  return buildSwizzleEquationGfx9(mode, log2ElementSize, tileConfig0, tileConfig2, tileConfig1, 8);
}

} // namespace quorvane
