// Swizzle equations as constant expressions, so that the host builds them for
// the generic tiled copy and the per-mode kernels build theirs in at compile
// time from the same code. For a tiled surface, bit i of an element's byte
// offset inside its block is the parity of (x mask_i & xb) ^ (y mask_i & Y),
// where xb is the element's byte offset in its row (16 bits) and Y its row.
#pragma once

#include <cstdint>

#include "swizzle_patterns.h"

namespace quorvane {

/// Device-visible, copied into the generic tiled copy's record.
struct SwizzleEquation {
  /// Bits 0-15: x mask; bits 16-31: y mask.
  std::uint32_t terms[20];
  /// Address bits of a block (log2 of its bytes); 0: no equation.
  std::uint8_t count;
} __attribute__((packed));
static_assert(sizeof(SwizzleEquation) == 81);

namespace swizzle {

constexpr unsigned maxPositions = 40;
constexpr unsigned yShift = 16;

constexpr unsigned smaller(unsigned a, unsigned b) { return a < b ? a : b; }
constexpr unsigned larger(unsigned a, unsigned b) { return a < b ? b : a; }

/// log2 of a block's bytes on gfx9 to gfx11: 8, 12, 16 or 18.
constexpr unsigned blockBits(std::uint8_t mode) {
  if (mode > 27) return 18;
  const unsigned group = mode & 0x1C;
  if (group == 8 || group == 16 || group == 24) return 16;
  if (mode >= 4 && mode < 24) return 12;
  return 8;
}

/// The same on gfx12 (modes 1 to 7); 0 for other modes.
constexpr unsigned blockBitsGfx12(std::uint8_t mode) {
  constexpr unsigned bits[] = {8, 12, 16, 18, 12, 16, 18};
  return mode >= 1 && mode <= 7 ? bits[mode - 1] : 0;
}

/// Coordinate bits in the order a pattern places them.
struct CoordinateBits {
  unsigned log2ElementSize;
  unsigned x = 0;
  unsigned y = 0;

  constexpr std::uint64_t nextX() { return std::uint64_t{1} << (log2ElementSize + x++); }
  constexpr std::uint64_t nextY() { return std::uint64_t{1} << (yShift + y++); }
  /// Even positions take the next y bit, odd ones the next x bit.
  constexpr std::uint64_t next(unsigned position) { return position % 2 == 0 ? nextY() : nextX(); }
};

/// Positions log2ElementSize to 7 of gfx9's 256-byte micro-block, by variant
/// (1 to 3) and element size: the coordinate and its bit.
constexpr const char* block256[3][5] = {
    {"x0x1x2x3y0y1y2y3", "x0x1x2y0y1y2x3", "x0x1y0y1y2x2", "x0y0y1x1x2", "y0y1x0x1"},
    {"x0x1x2y1y0y2x3y3", "x0x1x2y0y1y2x3", "x0x1y0x2y1y2", "x0y0x1x2y1", "x0y0x1y1"},
    {"y0y1y2x1x0x2x3y3", "y0y1y2x0x1x2x3", "y0y1x0y2x1x2", "y0x0y1x1x2", ""},
};
/// x and y bits the micro-block uses, by element size.
constexpr unsigned block256XBits[5] = {4, 4, 3, 3, 2};
constexpr unsigned block256YBits[5] = {4, 3, 3, 2, 2};

constexpr void gfx9Block256(std::uint8_t mode, std::uint8_t log2ElementSize, std::uint64_t (&masks)[maxPositions]) {
  for (unsigned i = 0; i < log2ElementSize && i < 8; ++i) masks[i] = std::uint64_t{1} << i;
  const unsigned variant = mode & 3;
  if (variant == 0 || log2ElementSize > 4) return;
  const char* pattern = block256[variant - 1][log2ElementSize];
  for (unsigned position = log2ElementSize; *pattern; ++position, pattern += 2) {
    const unsigned bit = static_cast<unsigned>(pattern[1] - '0');
    masks[position] = pattern[0] == 'x' ? std::uint64_t{1} << (log2ElementSize + bit)
                                        : std::uint64_t{1} << (yShift + bit);
  }
}

constexpr SwizzleEquation gfx9Equation(std::uint8_t mode, std::uint8_t log2ElementSize, std::uint32_t xorBitsA,
                                       std::uint32_t xorBitsB, std::uint32_t xorBitsC, std::uint32_t firstXorBit) {
  const unsigned variant = mode & 3;
  if (mode == 0 || log2ElementSize > 4 || (variant == 3 && log2ElementSize > 3)) return SwizzleEquation{};
  const unsigned h = blockBits(mode);
  std::uint64_t positions[maxPositions] = {};
  CoordinateBits bits{log2ElementSize};
  if (mode <= 3 || variant != 0) {
    gfx9Block256(mode, log2ElementSize, positions);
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
    const unsigned group1 = smaller(spread, xorBitsA + xorBitsB);
    const unsigned group2 = first + group1 < h ? smaller(spread - group1, xorBitsC) : 0;
    const unsigned top = smaller(larger(first + 2 * group1, first + group1 + 2 * group2), maxPositions);
    for (unsigned position = h; position < top; ++position) positions[position] = bits.next(position);
    for (unsigned n = 0; n < group1; ++n) positions[first + n] ^= positions[first + 2 * group1 - 1 - n];
    for (unsigned n = 0; n < group2; ++n)
      positions[first + group1 + n] ^= positions[first + group1 + 2 * group2 - 1 - n];
  }

  SwizzleEquation equation{};
  for (unsigned i = 0; i < h; ++i) equation.terms[i] = static_cast<std::uint32_t>(positions[i]);
  equation.count = static_cast<std::uint8_t>(h);
  return equation;
}

/// The four rows of bit settings of an equation; null where absent.
struct PatternRows {
  const BitSetting* row01 = nullptr;
  const BitSetting* row2 = nullptr;
  const BitSetting* row3 = nullptr;
  const BitSetting* row4 = nullptr;

  constexpr const BitSetting* setting(unsigned i) const {
    if (i < 8) return row01 ? &row01[i] : nullptr;
    if (i < 12) return row2 ? &row2[i - 8] : nullptr;
    if (i < 16) return row3 ? &row3[i - 12] : nullptr;
    return row4 ? &row4[i - 16] : nullptr;
  }
};

/// The rows of a carried gfx11 record.
constexpr PatternRows gfx11Rows(const PatternInfo& info) {
  return {sharedRow01(info.row01), info.row2 < 3 ? gfx11Row2[info.row2] : nullptr,
          info.row3 < 1 ? gfx11Row3[info.row3] : nullptr, nullptr};
}

/// The record index of gfx10 and gfx11: the element size, and for the XOR
/// modes the tile configuration.
constexpr std::uint32_t patternIndex(std::uint8_t mode, std::uint8_t log2ElementSize, std::uint32_t tileConfig0,
                                     std::uint32_t tileConfig1) {
  std::uint32_t index = log2ElementSize;
  if (mode >= 20) index += 5 * tileConfig0 + (tileConfig1 >= 2 ? 10 * tileConfig1 - 10 : 0);
  return index;
}

/// Where the bit settings of a mode's equation come from on gfx10 to gfx12,
/// and its block bits.
struct PatternSource {
  Availability availability = Availability::none;
  PatternRows rows;
  unsigned count = 0;
};

constexpr PatternSource patternSource(std::uint32_t gfxMajor, std::uint8_t mode, std::uint8_t log2ElementSize,
                                      std::uint32_t tileConfig0, std::uint32_t tileConfig1, bool patternSet) {
  PatternSource source;
  if (mode == 0 || log2ElementSize > 4) return source;
  if (gfxMajor >= 12) {
    if (mode > 7) return source;
    const Gfx12Rows& indices = gfx12RowTable[mode - 1][log2ElementSize];
    source.count = blockBitsGfx12(mode);
    source.rows = {sharedRow01(indices.row01), gfx12Row2(indices.row2), gfx12Row3(indices.row3),
                   gfx12Row4(indices.row4)};
  } else {
    if (!(gfxMajor == 11 ? hasGfx11Table(mode) : hasGfx10Table(mode))) return source;
    const std::uint32_t index = patternIndex(mode, log2ElementSize, tileConfig0, tileConfig1);
    const PatternInfo* info = gfxMajor == 11 ? getPatInfoGfx11(mode, index) : getPatInfoGfx10(mode, index, patternSet);
    source.count = blockBits(mode);
    source.availability = Availability::notCarried;
    if (!info) return source;
    source.rows = gfxMajor == 11 ? gfx11Rows(*info) : PatternRows{};
  }
  // Every bit setting the equation reads must be carried.
  source.availability = Availability::available;
  for (unsigned i = log2ElementSize; i < source.count; ++i)
    if (!source.rows.setting(i)) source.availability = Availability::notCarried;
  return source;
}

/// Terms below the element size are the byte bits inside an element; the
/// others come from the bit settings, whose x masks count elements.
constexpr SwizzleEquation assemble(const PatternRows& rows, unsigned count, std::uint8_t log2ElementSize) {
  SwizzleEquation equation{};
  for (unsigned i = 0; i < log2ElementSize && i < count; ++i) equation.terms[i] = std::uint32_t{1} << i;
  for (unsigned i = log2ElementSize; i < count; ++i) {
    const BitSetting& setting = *rows.setting(i);
    equation.terms[i] = (std::uint32_t{setting.y} << 16) | (std::uint32_t{setting.x} << log2ElementSize);
  }
  equation.count = static_cast<std::uint8_t>(count);
  return equation;
}

/// Whether the equation of a mode is known on a generation (see
/// swizzle_patterns.h for what is carried).
constexpr Availability availability(std::uint32_t gfxMajor, std::uint8_t mode, std::uint8_t log2ElementSize,
                                    std::uint32_t tileConfig0, std::uint32_t tileConfig1, bool patternSet) {
  if (mode == 0 || gfxMajor < 9) return Availability::none;
  if (gfxMajor == 9)
    return gfx9Equation(mode, log2ElementSize, 0, 0, 0, 8).count != 0 ? Availability::available : Availability::none;
  return patternSource(gfxMajor, mode, log2ElementSize, tileConfig0, tileConfig1, patternSet).availability;
}

constexpr SwizzleEquation equation(std::uint32_t gfxMajor, std::uint8_t mode, std::uint8_t log2ElementSize,
                                   std::uint32_t tileConfig0, std::uint32_t tileConfig1, bool patternSet,
                                   std::uint32_t tileConfig2) {
  if (mode == 0 || gfxMajor < 9) return SwizzleEquation{};
  if (gfxMajor == 9) return gfx9Equation(mode, log2ElementSize, tileConfig0, tileConfig2, tileConfig1, 8);
  const PatternSource source = patternSource(gfxMajor, mode, log2ElementSize, tileConfig0, tileConfig1, patternSet);
  if (source.availability != Availability::available) return SwizzleEquation{};
  return assemble(source.rows, source.count, log2ElementSize);
}

/// The share of a block that one slice of a surface covers: 2^s elements by
/// 2^t rows. A 2D layout fills its block (s = ceil(l / 2), t = l - s, with
/// l = block bits - log2ElementSize); a 3D layout leaves terms empty for
/// its slices, and a 2D copy covers only the x and y bits its terms name.
struct BlockShape {
  unsigned s = 0;
  unsigned t = 0;
};

constexpr BlockShape blockShape(const SwizzleEquation& equation, unsigned blockBits, std::uint8_t log2ElementSize) {
  const unsigned l = log2ElementSize > blockBits ? 0 : blockBits - log2ElementSize;
  BlockShape shape{(l + 1) >> 1, l - ((l + 1) >> 1)};
  bool sliced = false;
  std::uint32_t xMasks = 0, yMasks = 0;
  for (unsigned i = log2ElementSize; i < equation.count && i < 20; ++i) {
    if (equation.terms[i] == 0) sliced = true;
    xMasks |= (equation.terms[i] & 0xFFFF) >> log2ElementSize;
    yMasks |= equation.terms[i] >> 16;
  }
  if (!sliced) return shape;
  shape.s = 0;
  shape.t = 0;
  while (xMasks >> shape.s) ++shape.s;
  while (yMasks >> shape.t) ++shape.t;
  return shape;
}

} // namespace swizzle
} // namespace quorvane
