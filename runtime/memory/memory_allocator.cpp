#include "memory/memory_allocator.h"

#include <algorithm>
#include <bit>
#include <cassert>

#include "foundation/api_error.h"
#include "foundation/thread_slot.h"
#include "memory/allocator_settings.h"
#include "memory/ipc_export.h"
#include "memory/oom_token.h"
#include "memory/thread_range_cache.h"

namespace quorvane {
namespace {

constexpr std::uint64_t keepAllBlocks = AllocatorSettings::keepAllBlocks;

/// Sets bits [first, last] of `bits`, a word at a time where it can.
void setBitRange(std::vector<std::uint64_t>& bits, std::uint64_t first, std::uint64_t last) {
  while (first <= last) {
    const std::uint64_t word = first / 64, shift = first % 64;
    const std::uint64_t count = std::min<std::uint64_t>(64 - shift, last - first + 1);
    const std::uint64_t mask = count == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << count) - 1) << shift;
    bits[word] |= mask;
    first += count;
  }
}

} // namespace

MemoryAllocator::MemoryAllocator(std::uint64_t base, std::uint64_t size, std::uint32_t blockLog2,
                                 std::uint32_t unitLog2, bool host, MemoryDevice* owner, bool ipcExportAllowed,
                                 std::uint64_t reserveBlockCount)
    : unitLog2_(unitLog2), blockLog2_(blockLog2), reserveBlockCount_(reserveBlockCount), host_(host), owner_(owner),
      ipcExportAllowed_(ipcExportAllowed), base_(base), size_(size), ranges_(base, base + size),
      committed_(((size >> blockLog2) + 63) / 64), scratch_(committed_.size()) {}

MemoryAllocator::~MemoryAllocator() { thread_range_cache::forget(*this); }

IpcExport& MemoryAllocator::getIpcExport() {
  if (!ipcExportAllowed_)
    throw ApiError(cudaErrorMemoryAllocation, "%s", "IPC memory export not allowed for this memory.");
  std::lock_guard lock(mutex_);
  if (!ipcExport_) ipcExport_ = std::make_unique<IpcExport>(*this);
  return *ipcExport_;
}

void MemoryAllocator::keepCommitted(std::uint64_t first, std::uint64_t end) {
  std::lock_guard lock(mutex_);
  if (exported_.empty()) exported_.resize(committed_.size());
  if (first < end) setBitRange(exported_, first, end - 1);
}

std::optional<std::uint64_t> MemoryAllocator::padToUnit(std::uint64_t size) const {
  // A unit beyond the region holds no allocation at all; 2^64 is not even a
  // size.
  if (unitLog2_ >= 64 || (std::uint64_t{1} << unitLog2_) > size_) return std::nullopt;
  const std::uint64_t unit = std::uint64_t{1} << unitLog2_;
  return (size + unit - 1) & ~(unit - 1);
}

void MemoryAllocator::setCommitted(std::uint64_t index, bool value) {
  const std::uint64_t bit = std::uint64_t{1} << (index % 64);
  if (value)
    committed_[index / 64] |= bit;
  else
    committed_[index / 64] &= ~bit;
}

bool MemoryAllocator::isCommitted(std::uint64_t blockIndex) {
  std::lock_guard lock(mutex_);
  return committedBit(blockIndex);
}

bool MemoryAllocator::inReservedRange(std::uint64_t index) const {
  for (const ReservedBlocks& range : reserved_)
    if (index >= range.first && index <= range.last) return true;
  return false;
}

std::uint64_t MemoryAllocator::allocate(std::uint64_t size, std::uint64_t alignment) {
  const std::optional<std::uint64_t> fitted = padToUnit(size);
  const std::uint64_t limit = sizeLimit();
  if (size > limit || !fitted || *fitted > limit)
    throw ApiError(cudaErrorMemoryAllocation, "Requested allocation size exceeds total address space size.");
  std::unique_lock lock(mutex_);
  const std::uint64_t padded = *fitted;
  const std::uint64_t address = placeRange(padded, std::max(alignment, std::uint64_t{1} << unitLog2_));
  const std::uint64_t first = blockIndex(address), last = blockIndex(address + padded - 1);
  // Empty, and so free of heap allocation, unless a block is committed.
  std::vector<std::uint64_t> committedHere;
  try {
    for (std::uint64_t index = first; index <= last; ++index)
      if (!committedBit(index) && commitWithCollection(lock, index)) committedHere.push_back(index);
  } catch (...) {
    // A collection may have failed while the mutex was released.
    if (!lock.owns_lock()) lock.lock();
    rollBack(address, padded, committedHere);
    throw;
  }
  return address;
}

std::uint64_t MemoryAllocator::placeRange(std::uint64_t size, std::uint64_t alignment) {
  if (!borrowed_) return ranges_.allocate(size, alignment);
  try {
    return ranges_.allocate(size, alignment);
  } catch (const ApiError& error) {
    // No room in what is borrowed; other refusals are the request's own.
    if (error.code != cudaErrorMemoryAllocation) throw;
    const std::optional<AddressRegion> range = borrowed_->borrowFor(size, alignment);
    if (!range) throw;
    MemoryAllocator& lender = borrowed_->lender();
    {
      // Borrower before lender, the order every borrowing takes; nothing
      // holds a lender's mutex while it waits for a borrower's.
      std::lock_guard lenderLock(lender.mutex_);
      copyCommittedBitsLocked(lender, range->base, range->size);
    }
    ranges_.free(range->base, range->size);
  }
  // The new range alone holds the request.
  return ranges_.allocate(size, alignment);
}

void MemoryAllocator::commitReservedRange(std::uint64_t address, std::uint64_t size) {
  if (size == 0) return;
  std::unique_lock lock(mutex_);
  const std::uint64_t last = blockIndex(address + size - 1);
  for (std::uint64_t index = blockIndex(address); index <= last; ++index) {
    if (!lock.owns_lock()) lock.lock();
    if (!committedBit(index)) commitWithCollection(lock, index);
  }
}

bool MemoryAllocator::commitWithCollection(std::unique_lock<std::mutex>& lock, std::uint64_t index) {
  auto tryCommit = [&] {
    try {
      commitBlock(blockAddress(index), blockSize());
    } catch (const OOMToken&) {
      return false;
    }
    setCommitted(index, true);
    return true;
  };
  if (tryCommit()) return true;
  if (!collectsOnOutOfMemory()) throw ApiError(cudaErrorMemoryAllocation, exhaustedMessage());
  // The collection takes other allocators' mutexes (and this one's): holding
  // ours meanwhile could deadlock against a thread collecting the other way
  // round. Our range stays taken, so no trim releases what we committed.
  lock.unlock();
  collectUnusedMemory();
  lock.lock();
  // Another allocation may have committed the block while we collected.
  if (committedBit(index)) return false;
  if (tryCommit()) return true;
  lock.unlock();
  collectUnusedMemory();
  lock.lock();
  throw ApiError(cudaErrorMemoryAllocation, exhaustedMessage());
}

void MemoryAllocator::rollBack(std::uint64_t address, std::uint64_t paddedSize,
                               const std::vector<std::uint64_t>& committedHere) {
  ranges_.free(address, paddedSize);
  if (committedHere.empty()) return;
  // Blocks shared with allocations made meanwhile stay.
  markUsedBlocks();
  for (std::uint64_t index : committedHere) {
    if ((scratch_[index / 64] >> (index % 64)) & 1) continue;
    try {
      releaseBlock(blockAddress(index), blockSize());
      setCommitted(index, false);
    } catch (...) {
      // The commit failure is what the caller must see; a block that cannot
      // be released stays committed and is reused.
    }
  }
}

void MemoryAllocator::free(std::uint64_t address, std::uint64_t size) {
  // Nothing was handed out when no unit fits the region.
  const std::optional<std::uint64_t> padded = padToUnit(size);
  if (size > size_ || !padded)
    throw ApiError(cudaErrorMemoryAllocation, "Requested free size exceeds total address space size.");
  std::lock_guard lock(mutex_);
  ranges_.free(address, *padded);
  const std::uint64_t keep = reserveBlockCount_.load(std::memory_order_relaxed);
  if (keep != keepAllBlocks) trimUnusedBlocks(keep);
}

std::uint64_t MemoryAllocator::allocateCached(std::uint64_t size, std::uint64_t alignment) {
  bool recordKept = false;
  return takeCached(size, alignment, nullptr, recordKept);
}

std::uint64_t MemoryAllocator::allocateCached(std::uint64_t size, std::uint64_t alignment,
                                              thread_range_cache::RecordKeeper& keeper, bool& recordKept) {
  return takeCached(size, alignment, &keeper, recordKept);
}

std::uint64_t MemoryAllocator::takeCached(std::uint64_t size, std::uint64_t alignment,
                                          thread_range_cache::RecordKeeper* keeper, bool& recordKept) {
  recordKept = false;
  const std::optional<std::uint64_t> padded = padToUnit(size);
  if (padded && size <= size_ && reserveBlockCount() == keepAllBlocks) {
    const std::uint64_t placement = std::max(alignment, std::uint64_t{1} << unitLog2_);
    const thread_range_cache::TakenRange taken = thread_range_cache::take(*this, *padded, placement, keeper);
    if (taken.address) {
      countCached(-*padded);
      recordKept = taken.recordKept;
      return taken.address;
    }
  }
  return allocate(size, alignment);
}

bool MemoryAllocator::cachesFreedRange(std::uint64_t size) const {
  return size <= size_ && padToUnit(size) && reserveBlockCount() == keepAllBlocks;
}

void MemoryAllocator::freeCached(std::uint64_t address, std::uint64_t size) {
  if (!cachesFreedRange(size)) return free(address, size);
  const std::uint64_t padded = *padToUnit(size);
  // Counted before the range is visible in the cache, uncounted before it
  // leaves the used ranges: the count never exceeds the used bytes.
  countCached(padded);
  if (!thread_range_cache::keep(*this, address, padded)) returnCachedRange(address, padded);
}

bool MemoryAllocator::keepFreedRange(std::uint64_t address, std::uint64_t size,
                                     thread_range_cache::RecordKeeper& keeper) {
  if (!cachesFreedRange(size)) return false;
  const std::uint64_t padded = *padToUnit(size);
  countCached(padded);
  if (thread_range_cache::keep(*this, address, padded, &keeper)) return true;
  countCached(-padded);
  return false;
}

void MemoryAllocator::countCached(std::uint64_t bytes) noexcept {
  cachedBytes_[currentThreadSlot() % cachedBytesShards].bytes.fetch_add(bytes, std::memory_order_relaxed);
}

std::uint64_t MemoryAllocator::cachedBytes(std::uint64_t usedBytes) const noexcept {
  // Relaxed reads of several shards may see a range uncounted but not yet
  // counted: the sum is bounded to what it can truly be.
  std::uint64_t sum = 0;
  for (const CachedBytesShard& shard : cachedBytes_) sum += shard.bytes.load(std::memory_order_relaxed);
  return static_cast<std::int64_t>(sum) < 0 ? 0 : std::min(sum, usedBytes);
}

void MemoryAllocator::returnCachedRange(std::uint64_t address, std::uint64_t paddedSize) noexcept {
  countCached(-paddedSize);
  try {
    free(address, paddedSize);
  } catch (...) {
    // The range was checked when it was cached; nothing else can fail here.
  }
}

void MemoryAllocator::markUsedBlocks() {
  std::fill(scratch_.begin(), scratch_.end(), 0);
  ranges_.forEachUsedRange([&](std::uint64_t start, std::uint64_t end) {
    setBitRange(scratch_, blockIndex(start), blockIndex(end - 1));
  });
  for (std::size_t word = 0; word < exported_.size(); ++word) scratch_[word] |= exported_[word];
}

void MemoryAllocator::trimUnusedBlocks(std::uint64_t keep) {
  markUsedBlocks();
  for (std::uint64_t word = 0; word < committed_.size(); ++word) {
    std::uint64_t unused = committed_[word] & ~scratch_[word];
    while (unused) {
      const std::uint64_t index = word * 64 + std::countr_zero(unused);
      unused &= unused - 1;
      if (keep) {
        --keep;
        continue;
      }
      releaseBlock(blockAddress(index), blockSize());
      setCommitted(index, false);
    }
  }
}

void MemoryAllocator::releaseUnusedBlocks() { trimTo(0); }

void MemoryAllocator::trimTo(std::uint64_t keep) {
  thread_range_cache::returnAll(*this);
  std::lock_guard lock(mutex_);
  trimUnusedBlocks(keep);
}

std::uint64_t MemoryAllocator::getUsedSize() {
  std::lock_guard lock(mutex_);
  std::uint64_t total = 0;
  ranges_.forEachUsedRange([&](std::uint64_t start, std::uint64_t end) { total += end - start; });
  // What is not borrowed lies in used runs without being allocated.
  if (borrowed_) total -= size_ - borrowed_->borrowedSize();
  return total - cachedBytes(total);
}

void MemoryAllocator::setReserveBlockCount(std::uint64_t count) {
  // Cached ranges are only for allocators that keep every block.
  if (count != keepAllBlocks) thread_range_cache::returnAll(*this);
  std::lock_guard lock(mutex_);
  reserveBlockCount_.store(count, std::memory_order_relaxed);
}

std::uint64_t MemoryAllocator::reserve(std::uint64_t size, std::uint64_t alignment) {
  std::lock_guard lock(mutex_);
  const std::uint64_t address = ranges_.allocate(size, alignment);
  reserved_.push_back({blockIndex(address), blockIndex(address + size - 1)});
  return address;
}

MemoryAllocator::ReservedBlocks MemoryAllocator::unreserveLocked(std::uint64_t address) {
  const std::uint64_t first = blockIndex(address);
  auto range = std::find_if(reserved_.begin(), reserved_.end(),
                            [&](const ReservedBlocks& entry) { return entry.first == first; });
  if (range == reserved_.end() || address != blockAddress(first))
    throw ApiError(cudaErrorInvalidValue, "Attempt to unreserve 0x%llx, which is not the start of a reservation.",
                   static_cast<unsigned long long>(address));
  const ReservedBlocks blocks = *range;
  ranges_.free(address, (range->last - range->first + 1) << blockLog2_);
  reserved_.erase(range);
  return blocks;
}

void MemoryAllocator::unreserve(std::uint64_t address) {
  std::lock_guard lock(mutex_);
  unreserveLocked(address);
}

void MemoryAllocator::releaseReservation(std::uint64_t address) {
  std::lock_guard lock(mutex_);
  const ReservedBlocks blocks = unreserveLocked(address);
  // A block the range shares with a neighbour (an allocation, another
  // reservation) stays: the neighbour's range marks it used.
  markUsedBlocks();
  for (std::uint64_t index = blocks.first; index <= blocks.last; ++index) {
    if (!committedBit(index) || ((scratch_[index / 64] >> (index % 64)) & 1)) continue;
    releaseBlock(blockAddress(index), blockSize());
    setCommitted(index, false);
  }
}

void MemoryAllocator::forEachCommittedBlock(
    const std::function<void(std::uint64_t address, std::uint64_t size)>& visit) {
  std::lock_guard lock(mutex_);
  for (std::uint64_t word = 0; word < committed_.size(); ++word) {
    for (std::uint64_t bits = committed_[word]; bits; bits &= bits - 1) {
      const std::uint64_t index = word * 64 + std::countr_zero(bits);
      if (!inReservedRange(index)) visit(blockAddress(index), blockSize());
    }
  }
}

std::uint64_t MemoryAllocator::getReservedMemorySize() {
  std::uint64_t total = 0;
  forEachCommittedBlock([&](std::uint64_t, std::uint64_t size) { total += size; });
  return total;
}

std::uint64_t MemoryAllocator::getUnusedCommittedSize() {
  std::lock_guard lock(mutex_);
  std::uint64_t committedBytes = 0;
  for (std::uint64_t word : committed_) committedBytes += std::uint64_t(std::popcount(word)) << blockLog2_;
  std::uint64_t usedBytes = 0;
  ranges_.forEachUsedRange([&](std::uint64_t start, std::uint64_t end) {
    for (std::uint64_t index = blockIndex(start); index <= blockIndex(end - 1); ++index) {
      if (!committedBit(index)) continue;
      const std::uint64_t blockStart = blockAddress(index), blockEnd = blockStart + blockSize();
      usedBytes += std::min(end, blockEnd) - std::max(start, blockStart);
    }
  });
  return committedBytes - usedBytes + cachedBytes(usedBytes);
}

void MemoryAllocator::copyCommittedBlocksFrom(MemoryAllocator& source, std::uint64_t address, std::uint64_t size) {
  std::scoped_lock lock(mutex_, source.mutex_);
  copyCommittedBitsLocked(source, address, size);
}

void MemoryAllocator::copyCommittedBitsLocked(MemoryAllocator& source, std::uint64_t address, std::uint64_t size) {
  for (std::uint64_t at = address; at < address + size; at += blockSize())
    setCommitted(blockIndex(at), source.committedBit(source.blockIndex(at)));
}

void MemoryAllocator::forgetCommittedBlocks() {
  std::lock_guard lock(mutex_);
  std::fill(committed_.begin(), committed_.end(), 0);
}

void MemoryAllocator::borrowAddressSpaceFrom(MemoryAllocator& lender, BorrowingLimit& limit) {
  assert(lender.base_ == base_ && lender.size_ == size_ && lender.blockLog2_ == blockLog2_);
  std::lock_guard lock(mutex_);
  // None of the region is this allocator's until it is borrowed.
  ranges_.allocateAt(base_, size_);
  borrowed_ = std::make_unique<BorrowedAddressSpace>(lender, limit);
}

void MemoryAllocator::returnBorrowedAddressSpace() {
  // Nothing is allocated, so nothing borrows meanwhile: the ranges are read
  // without the mutex, which the copies take.
  if (!borrowed_) return;
  MemoryAllocator& lender = borrowed_->lender();
  for (const AddressRegion& range : borrowed_->ranges()) lender.copyCommittedBlocksFrom(*this, range.base, range.size);
  forgetCommittedBlocks();
  for (const AddressRegion& range : borrowed_->ranges()) lender.unreserve(range.base);
  borrowed_->clear();
}

void MemoryAllocator::destroy() {
  thread_range_cache::forget(*this);
  // Importers must see the slots stale before the blocks go.
  ipcExport_.reset();
  std::lock_guard lock(mutex_);
  for (std::uint64_t word = 0; word < committed_.size(); ++word) {
    for (std::uint64_t bits = committed_[word]; bits; bits &= bits - 1) {
      const std::uint64_t index = word * 64 + std::countr_zero(bits);
      if (inReservedRange(index)) continue;
      try {
        releaseBlock(blockAddress(index), blockSize());
        setCommitted(index, false);
      } catch (...) {
        // Destruction cannot report; the block stays with the driver until
        // the process ends.
      }
    }
  }
}

} // namespace quorvane
