// Hands out ranges of virtual addresses inside one fixed region of the
// address map. It knows nothing about memory, only which parts of its region
// are taken.
//
// Placement is best fit with a fixed preference order (best_fit_search.h), so
// equal request sequences always yield equal addresses. The allocator keeps
// the free gaps rather than the used runs: allocation splits a gap, freeing
// merges the freed range with its neighbours, and the used runs are what lies
// between the gaps, so touching used ranges always form one run.
//
// The gaps are indexed by length. allocate and free are logarithmic in the
// number of gaps whenever every gap starts at a multiple of the requested
// alignment, as it does for the region allocators' ordinary allocations
// (sizes padded to the unit, alignment at least the unit). A request aligned
// beyond some gap's start walks the gaps by length until no longer gap can
// win: at worst all gaps at least as long as the request, like a plain scan.
//
// Not thread-safe: the owner serializes calls.
#pragma once

#include <cstdint>
#include <map>

#include <quorvane/export.h>

#include "memory/address_gap_index.h"

namespace quorvane {

class QUORVANE_EXPORT AddressRangeAllocator {
public:
  /// An empty allocator over [regionStart, regionEnd).
  AddressRangeAllocator(std::uint64_t regionStart, std::uint64_t regionEnd);

  /// Places `size` bytes at a multiple of `alignment` (a power of two).
  std::uint64_t allocate(std::uint64_t size, std::uint64_t alignment);
  /// Takes exactly [address, address + size), which must be free.
  void allocateAt(std::uint64_t address, std::uint64_t size);
  /// Returns [address, address + size), which must lie inside one used run.
  void free(std::uint64_t address, std::uint64_t size);

  std::uint64_t regionStart() const { return regionStart_; }
  std::uint64_t regionEnd() const { return regionEnd_; }

  /// Calls `visit(start, end)` for every used run in address order.
  template <typename Visitor> void forEachUsedRange(Visitor&& visit) const {
    std::uint64_t cursor = regionStart_;
    for (const auto& [start, end] : gaps_) {
      if (start > cursor) visit(cursor, start);
      cursor = end;
    }
    if (cursor < regionEnd_) visit(cursor, regionEnd_);
  }

private:
  void addGap(std::uint64_t start, std::uint64_t end);
  void eraseGap(std::uint64_t start, std::uint64_t end);
  /// Moves the gap [start, end) to [newStart, newEnd), reusing its nodes, so
  /// that only a split that leaves two gaps allocates.
  void reshapeGap(std::uint64_t start, std::uint64_t end, std::uint64_t newStart, std::uint64_t newEnd);
  /// Takes [start, end) out of the free gap [gapStart, gapEnd).
  void take(std::uint64_t gapStart, std::uint64_t gapEnd, std::uint64_t start, std::uint64_t end);

  std::uint64_t regionStart_;
  std::uint64_t regionEnd_;
  /// Free gaps, start to end; never empty, never touching.
  std::map<std::uint64_t, std::uint64_t> gaps_;
  /// The gaps other than the one ending at the region's end.
  AddressGapIndex index_;
};

} // namespace quorvane
