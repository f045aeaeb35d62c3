// A counter block's counters folded into groups of equal properties.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <tuple>
#include <vector>

#include "hsakmt/counters.h"

namespace topoinfo {

/// A counter's properties without its ID; groups are ordered by these,
/// field by field, as unsigned numbers.
struct CounterKey {
  std::uint32_t type;
  std::uint32_t sizeInBits;
  std::uint64_t mask;
  bool global, resettable, readOnly, stream;
  std::uint32_t blockIndex;

  auto fields() const { return std::tie(type, sizeInBits, mask, global, resettable, readOnly, stream, blockIndex); }
  bool operator<(const CounterKey& other) const { return fields() < other.fields(); }
};

/// Each group's IDs in the order the counters appear in the block.
using CounterGroups = std::map<CounterKey, std::vector<std::uint64_t>>;

CounterGroups groupCounters(std::span<const HsaCounter> counters);

} // namespace topoinfo
