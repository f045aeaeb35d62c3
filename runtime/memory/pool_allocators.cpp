/*
 * Runs the pool's two allocators as one: the constructor makes each borrow address space from its
 * parent within the shared limit, candidatesFor routes a request by size, and allocatorOf finds
 * the owner of an address by range. The threshold and trim calls take bytes and convert them to
 * each allocator's own block count, so the two allocators may keep different byte amounts.
 */
#include "memory/pool_allocators.h"

#include <cassert>
#include <cstdint>

namespace quorvane {
namespace {

/// `bytes` in whole blocks, rounded up.
std::uint64_t blocksFor(std::uint64_t bytes, std::uint64_t blockSize) {
  // Rounds up without computing bytes + blockSize - 1, which would overflow near UINT64_MAX; for
  // example, 3 MiB with 2 MiB blocks gives 1 + 1 = 2.
  return bytes / blockSize + (bytes % blockSize != 0);
}

bool holds(const MemoryAllocator& allocator, std::uint64_t address) {
  // Unsigned wrap makes an address below base huge, so one comparison checks both ends of the
  // range.
  return address - allocator.base() < allocator.size();
}

} // namespace

PoolAllocators::PoolAllocators(std::unique_ptr<MemoryAllocator> medium, MemoryAllocator& mediumParent,
                               std::unique_ptr<MemoryAllocator> large, MemoryAllocator& largeParent,
                               std::uint64_t maxSize)
    : limit_(maxSize), medium_(std::move(medium)), large_(std::move(large)),
      allocators_{medium_.get(), large_.get()} {
  assert(medium_->blockSize() < large_->blockSize());
  medium_->borrowAddressSpaceFrom(mediumParent, limit_);
  large_->borrowAddressSpaceFrom(largeParent, limit_);
}

std::span<MemoryAllocator* const> PoolAllocators::candidatesFor(std::uint64_t size) const {
  const std::span<MemoryAllocator* const> both = allocators_;
  // With a 64 MiB large block the cutoff is 32 MiB: 32 MiB tries medium then large, while 32 MiB +
  // 1 skips to large only.
  return size <= large_->blockSize() / 2 ? both : both.subspan(1);
}

MemoryAllocator& PoolAllocators::allocatorOf(std::uint64_t address) const {
  assert(holds(*medium_, address) || holds(*large_, address));
  return holds(*medium_, address) ? *medium_ : *large_;
}

std::uint64_t PoolAllocators::releaseThreshold() const {
  // A threshold near the top of the range rounds up to more blocks than
  // 64 bits of bytes hold: it keeps everything, and reads back so.
  const std::uint64_t blocks = medium_->reserveBlockCount();
  if (blocks > UINT64_MAX / medium_->blockSize()) return UINT64_MAX;
  return medium_->blockSize() * blocks;
}

void PoolAllocators::setReleaseThreshold(std::uint64_t bytes) {
  // Each allocator rounds on its own: 3 MiB keeps 2 medium blocks (4 MiB) but 1 large block (64
  // MiB).
  for (MemoryAllocator* allocator : allocators_)
    allocator->setReserveBlockCount(blocksFor(bytes, allocator->blockSize()));
}

void PoolAllocators::trimTo(std::uint64_t bytes) {
  for (MemoryAllocator* allocator : allocators_) allocator->trimTo(blocksFor(bytes, allocator->blockSize()));
}

std::uint64_t PoolAllocators::reservedMemorySize() const {
  return medium_->getReservedMemorySize() + large_->getReservedMemorySize();
}

std::uint64_t PoolAllocators::usedSize() const { return medium_->getUsedSize() + large_->getUsedSize(); }

void PoolAllocators::returnBorrowedAddressSpace() {
  for (MemoryAllocator* allocator : allocators_) allocator->returnBorrowedAddressSpace();
}

} // namespace quorvane
