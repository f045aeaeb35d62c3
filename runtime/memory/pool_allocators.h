// The allocators of one memory pool, one per block size of its location's
// application allocators: allocations up to half a large block commit the
// medium class's 2 MiB blocks, so that a pool holding a little memory holds
// little of the device's, and larger ones the large class's 64 MiB blocks,
// so that they need few commits. Each allocator borrows its address space
// from the location's allocator of its block size, its parent
// (borrowed_address_space.h), so that committed blocks pass between the two
// without a commit; both borrow within one limit, the pool's maximum size.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include <quorvane/export.h>

#include "memory/borrowed_address_space.h"
#include "memory/memory_allocator.h"

namespace quorvane {

class QUORVANE_EXPORT PoolAllocators {
public:
  /// `medium` and `large` span the regions of `mediumParent` and
  /// `largeParent`, whose block sizes they have; they borrow `maxSize` bytes
  /// at most, together.
  PoolAllocators(std::unique_ptr<MemoryAllocator> medium, MemoryAllocator& mediumParent,
                 std::unique_ptr<MemoryAllocator> large, MemoryAllocator& largeParent, std::uint64_t maxSize);
  PoolAllocators(const PoolAllocators&) = delete;
  PoolAllocators& operator=(const PoolAllocators&) = delete;

  /// The allocators to try for `size` bytes, in order: the medium one up to
  /// half a large block, then the large one, which also serves what the
  /// medium one cannot place (its parent's region full, its commit failed).
  std::span<MemoryAllocator* const> candidatesFor(std::uint64_t size) const;
  /// Both, the medium one first.
  std::span<MemoryAllocator* const> all() const { return allocators_; }
  /// The allocator that handed out `address`.
  MemoryAllocator& allocatorOf(std::uint64_t address) const;

  /// The release threshold: the unused committed bytes each allocator keeps
  /// after a free, as set and rounded up to whole medium blocks.
  std::uint64_t releaseThreshold() const;
  /// Each allocator keeps `bytes` rounded up to its own blocks.
  void setReleaseThreshold(std::uint64_t bytes);
  /// Each allocator keeps `bytes` of its unused blocks, rounded up to its
  /// own blocks, and releases the others.
  void trimTo(std::uint64_t bytes);
  /// The committed bytes of both.
  std::uint64_t reservedMemorySize() const;
  /// The bytes of both's allocations, padded to the unit.
  std::uint64_t usedSize() const;

  /// Hands every borrowed range back to its parent with its committed
  /// blocks (MemoryAllocator::returnBorrowedAddressSpace). Nothing may be
  /// allocated, and nothing is after.
  void returnBorrowedAddressSpace();

private:
  /// Declared first: the allocators borrow within it until they go.
  BorrowingLimit limit_;
  std::unique_ptr<MemoryAllocator> medium_;
  std::unique_ptr<MemoryAllocator> large_;
  std::array<MemoryAllocator*, 2> allocators_;
};

} // namespace quorvane
