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
/// The most address bits an equation holds.
constexpr unsigned equationTerms = sizeof(SwizzleEquation::terms) / sizeof(SwizzleEquation::terms[0]);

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

/// gfx10's variable-size modes (28: VAR_Z_X, 31: VAR_R_X) in the second
/// pattern set, the only one with tables for them: AMD sets their block to
/// 16 KiB per pipe, so its size follows the tile configuration.
constexpr bool variableSizeBlock(std::uint32_t gfxMajor, std::uint8_t mode, bool patternSet) {
  return gfxMajor == 10 && patternSet && (mode == 28 || mode == 31);
}

/// log2 of a mode's block bytes on a generation with a tile configuration
/// (tileConfig0: log2 of the pipes).
constexpr unsigned blockBitsOn(std::uint32_t gfxMajor, std::uint8_t mode, std::uint32_t tileConfig0,
                               bool patternSet) {
  if (gfxMajor >= 12) return blockBitsGfx12(mode);
  if (variableSizeBlock(gfxMajor, mode, patternSet)) return 14 + tileConfig0;
  return blockBits(mode);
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

/// The four rows of bit settings of an equation.
struct PatternRows {
  const BitSetting* row01 = nullptr;
  const BitSetting* row2 = nullptr;
  const BitSetting* row3 = nullptr;
  const BitSetting* row4 = nullptr;

  constexpr const BitSetting& setting(unsigned i) const {
    if (i < 8) return row01[i];
    if (i < 12) return row2[i - 8];
    if (i < 16) return row3[i - 12];
    return row4[i - 16];
  }
};

/// The record index of gfx10 and gfx11: the element size, and for AMD's XOR
/// modes (and every mode from 20 on) the tile configuration: five records
/// per pipe step and, where the table has packer configurations (gfx11 and
/// gfx10's second pattern set), ten per packer step from 4 packers on.
constexpr std::uint32_t patternIndex(std::uint32_t gfxMajor, std::uint8_t mode, std::uint8_t log2ElementSize,
                                     std::uint32_t tileConfig0, std::uint32_t tileConfig1, bool patternSet) {
  std::uint32_t index = log2ElementSize;
  const bool xorMode = mode >= 20 || (mode < 32 && (gfxMajor == 11 ? gfx11::xorModes : gfx10::xorModes)[mode]);
  const bool packers = gfxMajor == 11 || patternSet;
  if (xorMode) index += 5 * tileConfig0 + (packers && tileConfig1 >= 2 ? 10 * tileConfig1 - 10 : 0);
  return index;
}

/// The bit settings of a mode's equation on gfx10 to gfx12 and its block
/// bits; count 0 where the generation has no pattern for it.
struct PatternSource {
  PatternRows rows;
  unsigned count = 0;

  /// Whether a setting from bit `count` on is other than a constant 0: the
  /// record describes a larger block.
  constexpr bool reachesPast(unsigned count) const {
    for (unsigned i = count; i < equationTerms; ++i) {
      const BitSetting& setting = rows.setting(i);
      if (setting.x || setting.y || setting.z || setting.s) return true;
    }
    return false;
  }
};

template <typename Generation> constexpr PatternSource recordSource(const PatternInfo* info, unsigned count) {
  if (!info) return {};
  return {{Generation::row01[info->row01], Generation::row2[info->row2], Generation::row3[info->row3],
           Generation::row4[info->row4]},
          count};
}

/// The generations' row tables, for recordSource.
struct Gfx10Rows {
  static constexpr const auto& row01 = gfx10::row01;
  static constexpr const auto& row2 = gfx10::row2;
  static constexpr const auto& row3 = gfx10::row3;
  static constexpr const auto& row4 = gfx10::row4;
};
struct Gfx11Rows {
  static constexpr const auto& row01 = gfx11::row01;
  static constexpr const auto& row2 = gfx11::row2;
  static constexpr const auto& row3 = gfx11::row3;
  static constexpr const auto& row4 = gfx11::row4;
};

constexpr PatternSource patternSource(std::uint32_t gfxMajor, std::uint8_t mode, std::uint8_t log2ElementSize,
                                      std::uint32_t tileConfig0, std::uint32_t tileConfig1, bool patternSet) {
  if (mode == 0 || log2ElementSize > 4) return {};
  if (gfxMajor >= 12) {
    if (mode > 7) return {};
    const Gfx12Rows& rows = gfx12::rowTable[mode - 1][log2ElementSize];
    return {{gfx12::row01[rows.row01], gfx12::row2[rows.row2], gfx12::row3[rows.row3], gfx12::row4[rows.row4]},
            blockBitsGfx12(mode)};
  }
  const std::uint32_t index = patternIndex(gfxMajor, mode, log2ElementSize, tileConfig0, tileConfig1, patternSet);
  if (gfxMajor == 11) return recordSource<Gfx11Rows>(getPatInfoGfx11(mode, index), blockBits(mode));
  const unsigned count = blockBitsOn(gfxMajor, mode, tileConfig0, patternSet);
  if (count > equationTerms) return {};
  const PatternSource source = recordSource<Gfx10Rows>(getPatInfoGfx10(mode, index, patternSet), count);
  // A variable-size record made for more pipes than the device reports (as
  // where it reports more packers than pipes) does not fit its block.
  if (variableSizeBlock(gfxMajor, mode, patternSet) && source.count && source.reachesPast(count)) return {};
  return source;
}

/// Terms below the element size are the byte bits inside an element; the
/// others come from the bit settings, whose x masks count elements (their z
/// and s parts are 0 on a single-sample 2D surface).
constexpr SwizzleEquation assemble(const PatternSource& source, std::uint8_t log2ElementSize) {
  SwizzleEquation equation{};
  for (unsigned i = 0; i < log2ElementSize && i < source.count; ++i) equation.terms[i] = std::uint32_t{1} << i;
  for (unsigned i = log2ElementSize; i < source.count; ++i) {
    const BitSetting& setting = source.rows.setting(i);
    equation.terms[i] = (std::uint32_t{setting.y} << 16) | (std::uint32_t{setting.x} << log2ElementSize);
  }
  equation.count = static_cast<std::uint8_t>(source.count);
  return equation;
}

constexpr SwizzleEquation equation(std::uint32_t gfxMajor, std::uint8_t mode, std::uint8_t log2ElementSize,
                                   std::uint32_t tileConfig0, std::uint32_t tileConfig1, bool patternSet,
                                   std::uint32_t tileConfig2) {
  if (mode == 0 || gfxMajor < 9) return SwizzleEquation{};
  if (gfxMajor == 9) return gfx9Equation(mode, log2ElementSize, tileConfig0, tileConfig2, tileConfig1, 8);
  const PatternSource source = patternSource(gfxMajor, mode, log2ElementSize, tileConfig0, tileConfig1, patternSet);
  return source.count ? assemble(source, log2ElementSize) : SwizzleEquation{};
}

/// The part of a block that one 2D surface covers: 2^s elements by 2^t rows.
/// Where the surface's element coordinates inside it map to distinct offsets
/// (oneToOne), a copy moves each element to a place of its own.
struct BlockShape {
  unsigned s = 0;
  unsigned t = 0;
  bool oneToOne = false;
};

/// Whether column bits 0 to s - 1 and row bits 0 to t - 1 reach independent
/// sets of address bits, so that no two elements of a block share an offset.
constexpr bool isOneToOne(const SwizzleEquation& equation, unsigned log2ElementSize, unsigned s, unsigned t) {
  // Gaussian elimination over GF(2), one reduced column per leading bit.
  std::uint32_t reduced[32] = {};
  for (unsigned c = 0; c < s + t; ++c) {
    const std::uint32_t coordinate = c < s ? (log2ElementSize + c < 16 ? std::uint32_t{1} << (log2ElementSize + c) : 0)
                                           : (c - s < 16 ? std::uint32_t{1} << (yShift + c - s) : 0);
    std::uint32_t column = 0;
    for (unsigned i = log2ElementSize; i < equation.count && i < 20; ++i)
      if (equation.terms[i] & coordinate) column |= std::uint32_t{1} << i;
    while (column) {
      unsigned lead = 31;
      while (!(column >> lead)) --lead;
      if (!reduced[lead]) {
        reduced[lead] = column;
        break;
      }
      column ^= reduced[lead];
    }
    if (!column) return false;
  }
  return true;
}

/// Whether a mode's layout on a generation comes from a table of 3D (thick)
/// blocks: gfx11's standard modes and gfx12's 3D modes.
constexpr bool thickLayout(std::uint32_t gfxMajor, std::uint8_t mode) {
  if (mode >= 32 || gfxMajor < 11) return false;
  return gfxMajor == 11 ? gfx11::thickModes[mode] : gfx12::thickModes[mode];
}

/// The part of a block a 2D surface covers, as AMD shapes its blocks. A 2D
/// block grows the 256-byte micro-block of its element size (16 x 16
/// elements of 1 byte, 16 x 8 of 2, 8 x 8 of 4, 8 x 4 of 8, 4 x 4 of 16) by
/// its bits past 8: the width by half of them, rounded down, the height by
/// the rest. Where their count is odd (gfx10.3's variable-size blocks at an
/// odd number of pipe bits) the height takes the extra bit, so the block is
/// not the square-ish split of its element bits. A 3D block of 1 KiB is
/// 16 x 8 x 8 elements of 1 byte, 8 x 8 x 8 of 2, 8 x 8 x 4 of 4, 8 x 4 x 4
/// of 8 and 4 x 4 x 4 of 16; a larger one doubles width, depth and height in
/// turn, and a 2D surface takes its first slice.
constexpr BlockShape blockShape(const SwizzleEquation& equation, unsigned blockBits, std::uint8_t log2ElementSize,
                                bool thick) {
  BlockShape shape;
  if (thick && blockBits >= 10 && log2ElementSize <= 4) {
    constexpr unsigned width[5] = {4, 3, 3, 3, 2}, height[5] = {3, 3, 3, 2, 2};
    const unsigned k = blockBits - 10, a = k / 3, r = k % 3;
    shape.s = width[log2ElementSize] + a;
    shape.t = height[log2ElementSize] + a + r / 2;
  } else if (blockBits >= 8 && log2ElementSize <= 4) {
    const unsigned k = blockBits - 8;
    shape.s = block256XBits[log2ElementSize] + k / 2;
    shape.t = block256YBits[log2ElementSize] + k - k / 2;
  } else {
    // No layout has such a block (elements above 16 bytes, no block at
    // all); the copy's plan still needs a shape to refuse it by.
    const unsigned used = log2ElementSize > blockBits ? 0 : blockBits - log2ElementSize;
    shape.s = (used + 1) >> 1;
    shape.t = used - shape.s;
  }
  shape.oneToOne = equation.count != 0 && isOneToOne(equation, log2ElementSize, shape.s, shape.t);
  return shape;
}

/// The block shape of a mode's equation on a generation with a tile
/// configuration.
constexpr BlockShape layoutShape(std::uint32_t gfxMajor, std::uint8_t mode, std::uint8_t log2ElementSize,
                                 std::uint32_t tileConfig0, bool patternSet, const SwizzleEquation& equation) {
  return blockShape(equation, blockBitsOn(gfxMajor, mode, tileConfig0, patternSet), log2ElementSize,
                    thickLayout(gfxMajor, mode));
}

/// Whether a mode has a layout on a generation with a tile configuration:
/// none at all (the generation lacks the mode or element size), none for
/// this tile configuration, one that does not keep a 2D surface's elements
/// apart, or one a copy can follow.
enum class Availability : std::uint8_t { none, noneForConfiguration, notOneToOne, available };

constexpr Availability availability(std::uint32_t gfxMajor, std::uint8_t mode, std::uint8_t log2ElementSize,
                                    std::uint32_t tileConfig0, std::uint32_t tileConfig1, bool patternSet,
                                    std::uint32_t tileConfig2) {
  const SwizzleEquation built =
      equation(gfxMajor, mode, log2ElementSize, tileConfig0, tileConfig1, patternSet, tileConfig2);
  if (built.count == 0) {
    const bool modeServed = equation(gfxMajor, mode, log2ElementSize, 0, 0, patternSet, 0).count != 0;
    return modeServed ? Availability::noneForConfiguration : Availability::none;
  }
  return layoutShape(gfxMajor, mode, log2ElementSize, tileConfig0, patternSet, built).oneToOne
             ? Availability::available
             : Availability::notOneToOne;
}

/// Whether the GPUs of a generation have a mode themselves, rather than the
/// builders alone serving it by their rules: gfx9 has no variable-size modes
/// (12 to 15, 28 to 31), and gfx11 lacks the modes it serves by another
/// mode's table. The GPUs' own engines lay out only the modes they have.
constexpr bool gpuHasMode(std::uint32_t gfxMajor, std::uint8_t mode) {
  if (gfxMajor == 9) return !((mode >= 12 && mode < 16) || mode >= 28);
  if (gfxMajor == 11) return mode < 32 && !gfx11::borrowedModes[mode];
  return true;
}

} // namespace swizzle
} // namespace quorvane
