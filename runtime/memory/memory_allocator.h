// A region allocator: hands out pieces of one region of the address map and
// backs them with memory lazily, one fixed-size block at a time, the first
// time an allocation touches a block.
//
// Blocks are given back only beyond a configurable reserve of unused ones,
// on out-of-memory collection and at destruction, so repeated allocation of
// similar sizes costs no driver call after the first. The derived classes
// decide how a block is backed.
//
// Lock order: an allocator that borrows its address space (a memory pool's),
// then its lender; a borrowing limit's mutex last, around nothing else. Two
// allocators' mutexes are otherwise taken together only by
// copyCommittedBlocksFrom, which takes them without an order.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <quorvane/export.h>

#include "memory/address_range_allocator.h"
#include "memory/borrowed_address_space.h"
#include "memory/thread_range_cache.h"

namespace quorvane {

class IpcExport;
class MemoryDevice;

class QUORVANE_EXPORT MemoryAllocator {
public:
  MemoryAllocator(std::uint64_t base, std::uint64_t size, std::uint32_t blockLog2, std::uint32_t unitLog2, bool host,
                  MemoryDevice* owner, bool ipcExportAllowed, std::uint64_t reserveBlockCount);
  MemoryAllocator(const MemoryAllocator&) = delete;
  MemoryAllocator& operator=(const MemoryAllocator&) = delete;
  virtual ~MemoryAllocator();

  /// `size` is not zero. Pads it to the unit, aligns to at least the unit and
  /// commits every block of the range not committed yet. A failed commit
  /// gives back the range and the blocks this call committed.
  std::uint64_t allocate(std::uint64_t size, std::uint64_t alignment);
  void free(std::uint64_t address, std::uint64_t size);
  /// As allocate and free, through the calling thread's cache of recently
  /// freed ranges (thread_range_cache.h), while every committed block is
  /// kept anyway: committed memory is then what it would be without the
  /// cache. Cached bytes count as unused.
  std::uint64_t allocateCached(std::uint64_t size, std::uint64_t alignment);
  void freeCached(std::uint64_t address, std::uint64_t size);
  /// allocateCached for `keeper`'s records: `recordKept` tells whether the
  /// range comes with its freed record (thread_range_cache.h).
  std::uint64_t allocateCached(std::uint64_t size, std::uint64_t alignment, thread_range_cache::RecordKeeper& keeper,
                               bool& recordKept);
  /// Whether a range of `size` bytes freed now goes to the calling thread's
  /// cache.
  bool cachesFreedRange(std::uint64_t size) const;
  /// Caches the range with `keeper`'s record of it; false (nothing done)
  /// when it cannot be cached, and the caller frees it.
  bool keepFreedRange(std::uint64_t address, std::uint64_t size, thread_range_cache::RecordKeeper& keeper);
  /// A range the cache kept coming back: the free it put off.
  void returnCachedRange(std::uint64_t address, std::uint64_t paddedSize) noexcept;

  /// Address space without memory, for memory pools and graph memory.
  std::uint64_t reserve(std::uint64_t size, std::uint64_t alignment);
  /// `address` is the start of a reserved range.
  void unreserve(std::uint64_t address);
  /// As unreserve, and releases the range's committed blocks that no used
  /// range touches (graph memory, whose blocks the range's users committed).
  void releaseReservation(std::uint64_t address);
  /// Backs every block of [address, address + size) inside a reserved range
  /// that is not backed yet (graph memory), under the mutex; a block's bit
  /// is set only once its commit succeeded.
  void commitReservedRange(std::uint64_t address, std::uint64_t size);

  /// Every committed block outside reserved ranges, in address order, under
  /// the mutex.
  void forEachCommittedBlock(const std::function<void(std::uint64_t address, std::uint64_t size)>& visit);
  /// Bytes of the committed blocks outside reserved ranges.
  std::uint64_t getReservedMemorySize();
  /// Bytes of committed blocks that no used range covers.
  std::uint64_t getUnusedCommittedSize();
  /// Releases every committed block that no used range touches.
  void releaseUnusedBlocks();
  /// Keeps the first `keep` unused committed blocks and releases the rest.
  void trimTo(std::uint64_t keep);
  /// Bytes of the used ranges, as padded to the unit.
  std::uint64_t getUsedSize();
  /// The unused committed blocks that survive each free from now on (a
  /// memory pool's release threshold).
  void setReserveBlockCount(std::uint64_t count);

  /// Sets the committed bits of the blocks of [address, address + size)
  /// from `source`, which covers them with the same block size: memory pools
  /// hand blocks to and from their parent this way, without a commit.
  void copyCommittedBlocksFrom(MemoryAllocator& source, std::uint64_t address, std::uint64_t size);
  /// Forgets every committed block without releasing it (its memory now
  /// belongs to another allocator).
  void forgetCommittedBlocks();

  /// From now on this allocator has only the address space it borrows from
  /// `lender` (borrowed_address_space.h): a reserved range of the lender's
  /// region at a time, with the lender's committed blocks in it, whenever an
  /// allocation finds no room, within `limit` (which outlives the borrowing
  /// and may be shared with other borrowers). Its region and block size are
  /// the lender's; nothing is allocated yet.
  void borrowAddressSpaceFrom(MemoryAllocator& lender, BorrowingLimit& limit);
  /// Gives every borrowed range back to the lender with its committed
  /// blocks, which then belong to the lender. Nothing may be allocated, and
  /// nothing is after.
  void returnBorrowedAddressSpace();
  /// Bytes of address space this allocator may hand out: its region, or the
  /// borrowing limit.
  std::uint64_t sizeLimit() const { return borrowed_ ? borrowed_->limit() : size_; }

  std::uint64_t base() const { return base_; }
  std::uint64_t size() const { return size_; }
  std::uint32_t blockLog2() const { return blockLog2_; }
  std::uint64_t blockSize() const { return std::uint64_t{1} << blockLog2_; }
  std::uint32_t unitLog2() const { return unitLog2_; }
  bool isHost() const { return host_; }
  /// Host memory backs the blocks: a host allocator, or a device allocator
  /// of a device without memory of its own.
  virtual bool holdsHostMemory() const { return host_; }
  MemoryDevice* owner() const { return owner_; }
  bool ipcExportAllowed() const { return ipcExportAllowed_; }
  std::uint64_t reserveBlockCount() const { return reserveBlockCount_.load(std::memory_order_relaxed); }
  bool isCommitted(std::uint64_t blockIndex);

  /// The export state, created on first use; code 2 when this memory may
  /// not be exported.
  IpcExport& getIpcExport();
  /// Blocks [first, end) stay committed while the allocator lives: other
  /// processes map them, and a block released and committed again would be
  /// other memory than theirs.
  void keepCommitted(std::uint64_t first, std::uint64_t end);

protected:
  /// Backs one block; throws OOMToken when the kernel driver is out of
  /// memory. Runs with the mutex held.
  virtual void commitBlock(std::uint64_t address, std::uint64_t size) = 0;
  virtual void releaseBlock(std::uint64_t address, std::uint64_t size) = 0;
  /// Whether an out-of-memory commit collects unused memory and retries.
  virtual bool collectsOnOutOfMemory() const = 0;
  /// Releases unused blocks wherever this kind of memory is kept. Runs with
  /// this allocator's mutex released, so that it may take any allocator's
  /// mutex and wait for nothing that could be waiting for this one.
  virtual void collectUnusedMemory() = 0;
  /// Raised (code 2) when memory stays exhausted.
  virtual const char* exhaustedMessage() const = 0;

  /// Releases every committed block outside the reserved ranges; the derived
  /// destructors call it while their releaseBlock still exists.
  void destroy();

private:
  struct ReservedBlocks {
    std::uint64_t first;
    std::uint64_t last;
  };

  std::uint64_t blockIndex(std::uint64_t address) const { return (address - base_) >> blockLog2_; }
  std::uint64_t blockAddress(std::uint64_t index) const { return base_ + (index << blockLog2_); }
  bool committedBit(std::uint64_t index) const { return (committed_[index / 64] >> (index % 64)) & 1; }
  void setCommitted(std::uint64_t index, bool value);
  bool inReservedRange(std::uint64_t index) const;
  /// `size` padded to a multiple of the unit; none when the unit does not
  /// fit in the region.
  std::optional<std::uint64_t> padToUnit(std::uint64_t size) const;
  /// Places `size` bytes (padded) at a multiple of `alignment`, borrowing
  /// address space when there is no room; the mutex is held.
  std::uint64_t placeRange(std::uint64_t size, std::uint64_t alignment);
  /// Sets the committed bits of [address, address + size) from `source`;
  /// this allocator's mutex is held, `source`'s is taken.
  void copyCommittedBitsLocked(MemoryAllocator& source, std::uint64_t address, std::uint64_t size);
  /// The cache's take for both forms of allocateCached.
  std::uint64_t takeCached(std::uint64_t size, std::uint64_t alignment, thread_range_cache::RecordKeeper* keeper,
                           bool& recordKept);

  /// Commits block `index` unless committed, collecting and retrying on out
  /// of memory. May release `lock` meanwhile. Returns whether this call
  /// committed it.
  bool commitWithCollection(std::unique_lock<std::mutex>& lock, std::uint64_t index);
  /// Takes back a failed allocation: its range and those of `committedHere`
  /// that no used range touches.
  void rollBack(std::uint64_t address, std::uint64_t paddedSize, const std::vector<std::uint64_t>& committedHere);
  /// unreserve's body; the mutex is held. Returns the range's blocks.
  ReservedBlocks unreserveLocked(std::uint64_t address);
  /// Marks in the scratch bitmap every block a used range touches.
  void markUsedBlocks();
  /// Keeps the first `keep` unused committed blocks and releases the rest;
  /// the mutex is held.
  void trimUnusedBlocks(std::uint64_t keep);
  /// Counts `bytes` (two's complement for fewer) as cached, in the calling
  /// thread's shard.
  void countCached(std::uint64_t bytes) noexcept;
  /// The cached bytes, at most `usedBytes`; the mutex is held.
  std::uint64_t cachedBytes(std::uint64_t usedBytes) const noexcept;

  const std::uint32_t unitLog2_;
  const std::uint32_t blockLog2_;
  /// Written under the mutex; read without it only by reserveBlockCount().
  std::atomic<std::uint64_t> reserveBlockCount_;
  const bool host_;
  MemoryDevice* const owner_;
  const bool ipcExportAllowed_;
  const std::uint64_t base_;
  const std::uint64_t size_;
  std::mutex mutex_;
  AddressRangeAllocator ranges_;
  /// Bit i set while block i is backed by memory.
  std::vector<std::uint64_t> committed_;
  /// Blocks touched by used ranges, rebuilt while trimming.
  std::vector<std::uint64_t> scratch_;
  std::vector<ReservedBlocks> reserved_;
  /// Set while the allocator borrows its address space: what lies outside
  /// the borrowed ranges is then a used run of `ranges_` that is no
  /// allocation.
  std::unique_ptr<BorrowedAddressSpace> borrowed_;
  /// Blocks shared with other processes; never trimmed.
  std::vector<std::uint64_t> exported_;
  std::unique_ptr<IpcExport> ipcExport_;

  /// Bytes of used ranges that sit in threads' caches, counted per thread
  /// slot: many threads' warm allocate/free cycles then write no line that
  /// another's reads. A range may be counted in one shard and uncounted in
  /// another, so only the sum, which wraps back, means anything.
  struct alignas(64) CachedBytesShard {
    std::atomic<std::uint64_t> bytes{0};
  };
  static constexpr std::uint32_t cachedBytesShards = 16;
  CachedBytesShard cachedBytes_[cachedBytesShards];
};

} // namespace quorvane
