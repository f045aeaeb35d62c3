// The structure of AMD's swizzle-pattern tables (their values are in
// ../swizzle/pattern_tables.h): a mode's pattern-information record names one
// row of bit settings for address bits 0-7 (row01), 8-11 (row2), 12-15 (row3)
// and 16-19 (row4; two settings on gfx12).
#pragma once

#include <cstdint>

namespace quorvane::swizzle {

/// Masks over the element coordinates: bit k of x is element column bit k,
/// of y row bit k, of z slice bit k and of s sample bit k. The address bit is
/// their parity.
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

/// A mode's records: by log2ElementSize, plus five per tile configuration.
struct PatternTable {
  const PatternInfo* records = nullptr;
  std::uint32_t size = 0;
};

/// gfx12's row indices of one mode and element size.
struct Gfx12Rows {
  std::uint8_t row01, row2, row3, row4;
};

} // namespace quorvane::swizzle
