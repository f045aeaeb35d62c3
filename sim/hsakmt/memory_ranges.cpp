/*
 * Owns the simulated driver's memory ranges in a map keyed by start address, and totals device
 * bytes per node. Lookups find the range holding an address, the one starting at an address, or
 * whether a span overlaps any range. insert and take move ownership in and out, and keep the
 * per-node totals and the live allocation counter in step.
 */
#include "memory_ranges.h"

#include <qvsim/control.h>

namespace qvsim {

MemoryRanges& MemoryRanges::get() {
  static MemoryRanges* instance = new MemoryRanges;  // outlives every thread that may call in
  return *instance;
}

MemoryRange* MemoryRanges::containing(uint64_t address) {
  // Steps back from the first range starting above the address: with ranges at 0x1000 (size
  // 0x1000) and 0x4000, address 0x2800 lands on 0x1000, fails the unsigned size test and gives
  // null.
  auto it = ranges.upper_bound(address);
  if (it == ranges.begin()) return nullptr;
  --it;
  MemoryRange* range = it->second.get();
  return address - range->start < range->size ? range : nullptr;
}

MemoryRange* MemoryRanges::startingAt(uint64_t address) {
  auto it = ranges.find(address);
  return it == ranges.end() ? nullptr : it->second.get();
}

bool MemoryRanges::overlaps(uint64_t start, uint64_t size) {
  // Only the last range starting before the span's end is checked; it overlaps when it ends past
  // the span's start.
  auto it = ranges.lower_bound(start + size);
  if (it == ranges.begin()) return false;
  --it;
  return it->second->start + it->second->size > start;
}

// Taken before the move empties `range`; the map keeps the object alive, so this reference holds
// until take removes it.
MemoryRange& MemoryRanges::insert(std::unique_ptr<MemoryRange> range) {
  MemoryRange& stored = *range;
  deviceUsage[range->node] += range->deviceBytes;
  ranges[range->start] = std::move(range);
  qvsimAdjustCount(QVSIM_COUNT_ALLOCATIONS, 1);
  return stored;
}

std::unique_ptr<MemoryRange> MemoryRanges::take(uint64_t start) {
  auto it = ranges.find(start);
  if (it == ranges.end()) return nullptr;
  std::unique_ptr<MemoryRange> range = std::move(it->second);
  ranges.erase(it);
  deviceUsage[range->node] -= range->deviceBytes;
  qvsimAdjustCount(QVSIM_COUNT_ALLOCATIONS, -1);
  return range;
}

// A node with no entry gets a zero entry here and reads 0.
uint64_t MemoryRanges::deviceBytesInUse(uint32_t node) { return deviceUsage[node]; }

}  // namespace qvsim
