/*
 * Tracks the free gaps of one region: gaps_ maps each gap start to its end, and index_ mirrors
 * every gap except the one ending at regionEnd_. allocate checks the request, hands that final gap
 * and the index to findBestFit, then take carves the chosen range out of its gap. allocateAt takes
 * the one gap that holds a fixed range. free checks that no gap reaches into the range, then
 * merges the range with any touching gaps. Every change goes through addGap, eraseGap and
 * reshapeGap, which keep the map and the index in step; failures throw ApiError.
 */
#include "memory/address_range_allocator.h"

#include <bit>
#include <iterator>
#include <optional>

#include "foundation/api_error.h"
#include "memory/best_fit_search.h"

namespace quorvane {
namespace {

[[noreturn]] void fail(cudaError code, const char* message) { throw ApiError(code, message); }

/// True when [address, address + size) would run past 2^64.
bool wraps(std::uint64_t address, std::uint64_t size) { return address + size < address; }

} // namespace

AddressRangeAllocator::AddressRangeAllocator(std::uint64_t regionStart, std::uint64_t regionEnd)
    : regionStart_(regionStart), regionEnd_(regionEnd) {
  if (regionEnd < regionStart) fail(cudaErrorInvalidValue, "Address region ends before it starts.");
  // An empty region gets no gap, so every later allocation fails.
  if (regionStart < regionEnd) addGap(regionStart, regionEnd);
}

std::uint64_t AddressRangeAllocator::allocate(std::uint64_t size, std::uint64_t alignment) {
  if (size > regionEnd_ - regionStart_) {
    fail(cudaErrorMemoryAllocation, "Requested allocation size exceeds total address space size.");
  }
  if (alignment == 0) fail(cudaErrorInvalidValue, "Requested alignment is zero.");
  if (!std::has_single_bit(alignment)) fail(cudaErrorInvalidValue, "Requested alignment is not a power of 2.");
  // An empty range would enter the run list as a zero-length run.
  if (size == 0) fail(cudaErrorInvalidValue, "Requested allocation size is zero.");

  std::optional<FreeGap> finalGap;
  // Gaps never overlap and are ordered by start, so only the last one can end at the region's end.
  if (!gaps_.empty() && gaps_.rbegin()->second == regionEnd_) {
    finalGap = FreeGap{gaps_.rbegin()->first, regionEnd_};
  }
  std::optional<FitCandidate> best = findBestFit(index_, finalGap, size, alignment);
  if (!best) fail(cudaErrorMemoryAllocation, "Insufficient free address space.");
  take(best->gapStart, best->gapEnd, best->address, best->address + size);
  return best->address;
}

void AddressRangeAllocator::allocateAt(std::uint64_t address, std::uint64_t size) {
  if (size > regionEnd_ - regionStart_) {
    fail(cudaErrorMemoryAllocation, "Requested allocation size exceeds total address space size.");
  }
  if (size == 0) fail(cudaErrorInvalidValue, "Requested allocation size is zero.");
  // A wrapped end would pass the region checks below and take a range that
  // runs from the top of the address space to its bottom.
  if (wraps(address, size)) {
    fail(cudaErrorInvalidValue, "Requested address range wraps around the end of the address space.");
  }
  const std::uint64_t end = address + size;
  if (end > regionEnd_ || address < regionStart_) {
    bool outside = address >= regionEnd_ || end <= regionStart_;
    fail(cudaErrorMemoryAllocation,
         outside ? "Requested allocation is outside memory region." : "Requested allocation straddles memory region.");
  }
  // The range is free exactly when one gap holds all of it.
  auto gap = gaps_.upper_bound(address);
  // upper_bound finds the first gap starting after address, so its predecessor is the only gap
  // that can hold address, and it must also reach end. Example: with gap [0x1000, 0x5000), a
  // request for 0x1000 bytes at 0x2000 passes and leaves [0x1000, 0x2000) and [0x3000, 0x5000).
  if (gap == gaps_.begin() || std::prev(gap)->second < end) {
    fail(cudaErrorMemoryAllocation, "Requested address range overlaps an existing allocation.");
  }
  --gap;
  take(gap->first, gap->second, address, end);
}

void AddressRangeAllocator::free(std::uint64_t address, std::uint64_t size) {
  if (size > regionEnd_ - regionStart_) {
    fail(cudaErrorMemoryAllocation, "Requested free size exceeds total address space size.");
  }
  // An empty range would split a run into two touching runs.
  if (size == 0) fail(cudaErrorInvalidValue, "Requested free size is zero.");
  // A wrapped range is never allocated: runs lie inside the region.
  if (wraps(address, size) || address < regionStart_ || address + size > regionEnd_) {
    fail(cudaErrorMemoryAllocation, "Tried to free unallocated address.");
  }
  const std::uint64_t end = address + size;
  // The range is used exactly when no gap reaches into it.
  auto after = gaps_.lower_bound(end);
  // before is the last gap starting below end. Gaps before it end even earlier, so only it can
  // overlap [address, end).
  auto before = after == gaps_.begin() ? gaps_.end() : std::prev(after);
  if (before != gaps_.end() && before->second > address) {
    fail(cudaErrorMemoryAllocation, "Tried to free unallocated address.");
  }

  const bool joinsBefore = before != gaps_.end() && before->second == address;
  const bool joinsAfter = after != gaps_.end() && after->first == end;
  if (joinsBefore && joinsAfter) {
    // afterEnd is read before eraseGap invalidates the iterator.
    const std::uint64_t afterEnd = after->second;
    eraseGap(after->first, afterEnd);
    reshapeGap(before->first, address, before->first, afterEnd);
  } else if (joinsBefore) {
    reshapeGap(before->first, address, before->first, end);
  } else if (joinsAfter) {
    reshapeGap(end, after->second, address, after->second);
  } else {
    addGap(address, end);
  }
}

void AddressRangeAllocator::addGap(std::uint64_t start, std::uint64_t end) {
  gaps_.emplace(start, end);
  if (end != regionEnd_) index_.insert(start, end);
}

void AddressRangeAllocator::eraseGap(std::uint64_t start, std::uint64_t end) {
  gaps_.erase(start);
  if (end != regionEnd_) index_.erase(start, end);
}

void AddressRangeAllocator::reshapeGap(std::uint64_t start, std::uint64_t end, std::uint64_t newStart,
                                       std::uint64_t newEnd) {
  if (newStart == start) {
    // The key is unchanged, so the end is updated in place.
    gaps_.find(start)->second = newEnd;
  } else {
    auto node = gaps_.extract(start);
    node.key() = newStart;
    node.mapped() = newEnd;
    gaps_.insert(std::move(node));
  }
  // Only the gap ending the region stays out of the index.
  const bool indexed = end != regionEnd_;
  const bool staysIndexed = newEnd != regionEnd_;
  // A gap that grows to reach the region's end leaves the index. The final gap, once cut short
  // from its end by take, enters the index.
  if (indexed && staysIndexed) {
    index_.reshape(start, end, newStart, newEnd);
  } else if (indexed) {
    index_.erase(start, end);
  } else if (staysIndexed) {
    index_.insert(newStart, newEnd);
  }
}

void AddressRangeAllocator::take(std::uint64_t gapStart, std::uint64_t gapEnd, std::uint64_t start,
                                 std::uint64_t end) {
  // Example: gap [0x1000, 0x5000) and range [0x2000, 0x3000) keep [0x1000, 0x2000) and add
  // [0x3000, 0x5000). A range at the gap's start moves the gap up, and a range covering the whole
  // gap removes it.
  if (gapStart < start) {
    reshapeGap(gapStart, gapEnd, gapStart, start);
    if (end < gapEnd) addGap(end, gapEnd);
  } else if (end < gapEnd) {
    reshapeGap(gapStart, gapEnd, end, gapEnd);
  } else {
    eraseGap(gapStart, gapEnd);
  }
}

} // namespace quorvane
