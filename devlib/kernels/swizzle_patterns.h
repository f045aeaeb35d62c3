// The swizzle patterns of gfx10, gfx11 and gfx12 (AMD's, generated into
// ../swizzle/pattern_tables.h) and the lookup of a mode's record.
#pragma once

#include <cstdint>

#include "../swizzle/pattern_tables.h"
#include "swizzle_pattern_types.h"

namespace quorvane::swizzle {

/// The record at `index` of a table, or null: no table, or an index past it.
constexpr const PatternInfo* recordAt(const PatternTable& table, std::uint32_t index) {
  return index < table.size ? &table.records[index] : nullptr;
}

constexpr const PatternInfo* getPatInfoGfx11(std::uint8_t mode, std::uint32_t index) {
  return mode < 32 ? recordAt(gfx11::modeTables[mode], index) : nullptr;
}

/// patternSet chooses between gfx10's two sets of tables (gfx10.3 uses the
/// second).
constexpr const PatternInfo* getPatInfoGfx10(std::uint8_t mode, std::uint32_t index, bool patternSet) {
  return mode < 32 ? recordAt(gfx10::modeTables[patternSet ? 1 : 0][mode], index) : nullptr;
}

} // namespace quorvane::swizzle
