// The swizzle patterns of gfx10, gfx11 and gfx12, in the structure of AMD's
// pattern-information and bit-setting tables: a mode's record names one row
// of bit settings for address bits 0-7 (row01), 8-11 (row2), 12-15 (row3)
// and 16-19 (row4; two settings on gfx12).
//
// This library carries only the rows whose values it knows; a mode whose
// settings are not all carried has no equation here, and the tiled copy
// refuses it instead of copying with a made-up layout. Carried:
//   gfx11: mode 26 with 4-byte elements, for records 2, 7 and 12 (tile
//          configurations 0/0, 1/0 and 2/0 or 2/1);
//   gfx12: 4-byte elements in modes 1, 2, 3, 5, 6 and 7 (row01 rows 2 and
//          22, row2 and row3 rows 3 and 11, row4 row 10);
//   gfx10: no record (its tables are known to exist for the modes below).
#pragma once

#include <cstdint>

namespace quorvane::swizzle {

/// Masks over the element coordinates: bit k of x is element column bit k.
struct BitSetting {
  std::uint16_t x;
  std::uint16_t y;
  std::uint16_t z;
  std::uint16_t s;
};

struct PatternInfo {
  std::uint8_t itemCount;
  std::uint8_t row01;
  std::uint16_t row2;
  std::uint16_t row3;
  std::uint8_t row4;
  std::uint8_t reserved;
};
static_assert(sizeof(PatternInfo) == 8);

/// none: the generation has no layout for the mode; notCarried: it has
/// one, but this library does not know its values.
enum class Availability : std::uint8_t { none, notCarried, available };

namespace bits {
constexpr BitSetting o{0, 0, 0, 0};
constexpr BitSetting x(unsigned k) { return {static_cast<std::uint16_t>(1u << k), 0, 0, 0}; }
constexpr BitSetting y(unsigned k) { return {0, static_cast<std::uint16_t>(1u << k), 0, 0}; }
/// x bit j XOR y bit k.
constexpr BitSetting both(unsigned j, unsigned k) {
  return {static_cast<std::uint16_t>(1u << j), static_cast<std::uint16_t>(1u << k), 0, 0};
}
} // namespace bits

// Row01 rows are shared by gfx11 and gfx12.
constexpr BitSetting row01Index2[8] = {bits::o, bits::o, bits::x(0), bits::y(0),
                                       bits::x(1), bits::y(1), bits::x(2), bits::y(2)};
constexpr BitSetting row01Index22[8] = {bits::o, bits::o, bits::x(0), bits::y(0),
                                        bits::x(1), bits::o, bits::y(1), bits::o};

constexpr const BitSetting* sharedRow01(unsigned index) {
  return index == 2 ? row01Index2 : index == 22 ? row01Index22 : nullptr;
}

constexpr BitSetting gfx12Row2Index3[4] = {bits::y(3), bits::x(3), bits::y(4), bits::x(4)};
constexpr BitSetting gfx12Row2Index11[4] = {bits::y(2), bits::x(2), bits::o, bits::y(3)};
constexpr BitSetting gfx12Row3Index3[4] = {bits::y(5), bits::x(5), bits::y(6), bits::x(6)};
constexpr BitSetting gfx12Row3Index11[4] = {bits::x(3), bits::o, bits::y(4), bits::x(4)};
constexpr BitSetting gfx12Row4Index10[2] = {bits::o, bits::y(5)};

constexpr const BitSetting* gfx12Row2(unsigned index) {
  return index == 3 ? gfx12Row2Index3 : index == 11 ? gfx12Row2Index11 : nullptr;
}
constexpr const BitSetting* gfx12Row3(unsigned index) {
  return index == 3 ? gfx12Row3Index3 : index == 11 ? gfx12Row3Index11 : nullptr;
}
constexpr const BitSetting* gfx12Row4(unsigned index) { return index == 10 ? gfx12Row4Index10 : nullptr; }

struct Gfx12Rows {
  std::uint8_t row01, row2, row3, row4;
};

/// Row indices by mode (1 to 7) and log2ElementSize (0 to 4).
constexpr Gfx12Rows gfx12RowTable[7][5] = {
    {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}, {4, 0, 0, 0}},
    {{0, 1, 0, 0}, {1, 2, 0, 0}, {2, 3, 0, 0}, {3, 4, 0, 0}, {4, 5, 0, 0}},
    {{0, 1, 1, 0}, {1, 2, 2, 0}, {2, 3, 3, 0}, {3, 4, 4, 0}, {4, 5, 5, 0}},
    {{0, 1, 1, 1}, {1, 2, 2, 2}, {2, 3, 3, 3}, {3, 4, 4, 4}, {4, 5, 5, 5}},
    {{20, 9, 0, 0}, {21, 10, 0, 0}, {22, 11, 0, 0}, {23, 12, 0, 0}, {24, 13, 0, 0}},
    {{20, 9, 9, 0}, {21, 10, 10, 0}, {22, 11, 11, 0}, {23, 12, 12, 0}, {24, 13, 13, 0}},
    {{20, 9, 9, 9}, {21, 10, 10, 9}, {22, 11, 11, 10}, {23, 12, 12, 11}, {24, 13, 13, 11}},
};

/// gfx11's row2 and row3 rows that the carried records use, numbered here
/// in the order they are carried.
constexpr BitSetting gfx11Row2[3][4] = {
    {bits::y(3), bits::x(3), bits::y(4), bits::x(4)},
    {bits::both(3, 3), bits::x(3), bits::y(4), bits::x(4)},
    {bits::both(4, 3), bits::both(3, 4), bits::y(4), bits::x(4)},
};
constexpr BitSetting gfx11Row3[1][4] = {{bits::y(5), bits::x(5), bits::y(6), bits::x(6)}};

/// Mode 26's table, records 2, 7 and 12 (4-byte elements).
constexpr PatternInfo gfx11Mode26[3] = {{16, 2, 0, 0, 0, 0}, {16, 2, 1, 0, 0, 0}, {16, 2, 2, 0, 0, 0}};

/// Modes that have a pattern table on gfx11: own tables, and the two shared
/// tables of the z/r modes.
constexpr bool hasGfx11Table(std::uint8_t mode) {
  switch (mode) {
  case 2: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 16: case 17: case 18: case 19:
  case 20: case 21: case 22: case 23: case 24: case 25: case 26: case 27: case 28: case 29: case 30: case 31:
    return true;
  default:
    return false;
  }
}

/// Modes that have a pattern table on gfx10 (in both pattern sets).
constexpr bool hasGfx10Table(std::uint8_t mode) {
  switch (mode) {
  case 1: case 2: case 5: case 6: case 9: case 10: case 21: case 22: case 24: case 25: case 26: case 27:
    return true;
  default:
    return false;
  }
}

/// Records per table: 15 tile configurations x 5 element sizes on gfx11 and
/// gfx10's second pattern set, 7 x 5 in gfx10's first.
constexpr std::uint32_t gfx11Records = 75;
constexpr std::uint32_t gfx10Records(bool patternSet) { return patternSet ? 75 : 35; }

/// The record of a mode, or null: a mode without a table, an index past
/// its table, or a record this library does not carry.
constexpr const PatternInfo* getPatInfoGfx11(std::uint8_t mode, std::uint32_t index) {
  if (!hasGfx11Table(mode) || index >= gfx11Records || mode != 26) return nullptr;
  return index == 2 ? &gfx11Mode26[0] : index == 7 ? &gfx11Mode26[1] : index == 12 ? &gfx11Mode26[2] : nullptr;
}

constexpr const PatternInfo* getPatInfoGfx10(std::uint8_t mode, std::uint32_t index, bool patternSet) {
  (void)mode;
  (void)index;
  (void)patternSet;
  return nullptr;
}

} // namespace quorvane::swizzle
