/*
 * Keeps the allocator's indexed gaps in a set ordered by GapKey. Beside the set it keeps a count
 * of gap starts for each number of trailing zero bits, and a bitmask of the counts that are
 * nonzero. insert, erase and reshape change the set and the counts together, so
 * minStartTrailingZeros is a single bit scan.
 */
#include "memory/address_gap_index.h"

#include <bit>
#include <cassert>

namespace quorvane {
namespace {

std::uint32_t trailingZerosOf(std::uint64_t value) { return static_cast<std::uint32_t>(std::countr_zero(value)); }

GapKey keyOf(std::uint64_t start, std::uint64_t end) { return GapKey{end - start, trailingZerosOf(start), start}; }

} // namespace

void AddressGapIndex::insert(std::uint64_t start, std::uint64_t end) {
  assert(start < end);
  GapKey key = keyOf(start, end);
  gaps_.insert(key);
  countStart(key.startTrailingZeros);
}

void AddressGapIndex::erase(std::uint64_t start, std::uint64_t end) {
  GapKey key = keyOf(start, end);
  // Counts drop only when the key was present, so erasing a missing gap leaves them matched to the
  // set.
  if (gaps_.erase(key) != 0) uncountStart(key.startTrailingZeros);
}

void AddressGapIndex::reshape(std::uint64_t start, std::uint64_t end, std::uint64_t newStart, std::uint64_t newEnd) {
  assert(newStart < newEnd);
  auto node = gaps_.extract(keyOf(start, end));
  assert(!node.empty());
  uncountStart(node.value().startTrailingZeros);
  node.value() = keyOf(newStart, newEnd);
  countStart(node.value().startTrailingZeros);
  gaps_.insert(std::move(node));
}

std::uint32_t AddressGapIndex::minStartTrailingZeros() const {
  // countr_zero of an empty mask is 64: only a gap at 0, or none at all.
  return trailingZerosOf(startAlignmentsPresent_);
}

void AddressGapIndex::countStart(std::uint32_t trailingZeros) {
  // The bit is set only for the first gap with this alignment. A start of 0 (64 zeros) is counted
  // but gets no bit, since a shift by 64 is undefined.
  if (startAlignmentCounts_[trailingZeros]++ == 0 && trailingZeros < 64) {
    startAlignmentsPresent_ |= std::uint64_t{1} << trailingZeros;
  }
}

void AddressGapIndex::uncountStart(std::uint32_t trailingZeros) {
  if (--startAlignmentCounts_[trailingZeros] == 0 && trailingZeros < 64) {
    startAlignmentsPresent_ &= ~(std::uint64_t{1} << trailingZeros);
  }
}

} // namespace quorvane
