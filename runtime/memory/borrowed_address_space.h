// The address space of an allocator that starts with none and borrows it
// from another allocator, the lender, a range at a time as its allocations
// need it: a memory pool inside its parents' regions.
//
// A pool that reserved its largest size at creation would hold that much of
// its parent's region while using a fraction of it, so a few pools would
// fill the region, and neither more pools nor the parent's own large
// allocations would find room. Borrowed as the pool grows, the region holds
// as many pools as their memory allows.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include <quorvane/export.h>

#include "memory/address_map.h"

namespace quorvane {

class MemoryAllocator;

/// The most address space that several borrowers hold together: a memory
/// pool's allocators, one per block size, share its maximum size. The
/// borrowers claim under their own mutexes, which differ, so the claimed
/// count has a mutex of its own, taken last and around nothing else.
class QUORVANE_EXPORT BorrowingLimit {
public:
  explicit BorrowingLimit(std::uint64_t bytes) : bytes_(bytes) {}
  BorrowingLimit(const BorrowingLimit&) = delete;
  BorrowingLimit& operator=(const BorrowingLimit&) = delete;

  std::uint64_t bytes() const { return bytes_; }
  /// Claims the next range for `size` bytes of a borrower that holds
  /// `borrowed` bytes of the claims already: BorrowedAddressSpace's
  /// nextRangeSize within what the other borrowers leave. 0 (nothing
  /// claimed) when that is no room.
  std::uint64_t claim(std::uint64_t size, std::uint64_t borrowed, std::uint64_t blockSize);
  /// Bytes claimed before and not borrowed after all, or given back.
  void giveBack(std::uint64_t bytes);

private:
  const std::uint64_t bytes_;
  std::mutex mutex_;
  std::uint64_t claimed_ = 0;
};

/// The borrowing allocator serializes every call under its own mutex.
class QUORVANE_EXPORT BorrowedAddressSpace {
public:
  /// Nothing borrowed yet; within `limit`, which outlives this.
  BorrowedAddressSpace(MemoryAllocator& lender, BorrowingLimit& limit) : lender_(lender), limit_(limit) {}

  /// The length of the next range for `size` bytes (not zero) when
  /// `borrowed` bytes are borrowed already, in whole blocks: as much as all
  /// borrowed so far, so that a growing allocator needs few ranges, and at
  /// least `size`, but within the limit. 0 when the limit leaves no room for
  /// `size`.
  static std::uint64_t nextRangeSize(std::uint64_t size, std::uint64_t borrowed, std::uint64_t limit,
                                     std::uint64_t blockSize);

  /// Reserves in the lender a range that holds `size` bytes at a multiple of
  /// `alignment` (a power of two); none when the limit leaves no room. The
  /// lender's refusal when its region has no room either propagates.
  std::optional<AddressRegion> borrowFor(std::uint64_t size, std::uint64_t alignment);

  MemoryAllocator& lender() const { return lender_; }
  std::uint64_t limit() const { return limit_.bytes(); }
  std::uint64_t borrowedSize() const { return borrowedSize_; }
  /// In the order they were borrowed.
  const std::vector<AddressRegion>& ranges() const { return ranges_; }
  /// Forgets every range (they were given back) and gives their bytes back
  /// to the limit.
  void clear();

private:
  MemoryAllocator& lender_;
  BorrowingLimit& limit_;
  std::uint64_t borrowedSize_ = 0;
  std::vector<AddressRegion> ranges_;
};

} // namespace quorvane
