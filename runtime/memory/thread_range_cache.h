// Ranges a thread freed recently, kept for its next allocation of the same
// size from the same region allocator: the warm allocate/free cycle then
// takes neither the allocator's mutex nor its range bookkeeping.
//
// A range may come with the record that described it (the allocation
// registry keeps its freed record in place while the range is cached, so
// that the next allocation only marks it live again): the record's keeper is
// told before the range goes back to its allocator, which may then hand it
// out elsewhere.
//
// Each thread's cache has its own spin lock, which the owner takes without
// contention; other threads take it only to empty the cache (an allocator's
// trim, collection or destruction). Lock order: the list of caches, then a
// cache, then a keeper's own lock, then an allocator's mutex.
#pragma once

#include <cstdint>

namespace quorvane {

class MemoryAllocator;

namespace thread_range_cache {

/// Ranges one thread keeps; the oldest goes back when a new one arrives.
inline constexpr unsigned capacity = 8;

/// Keeps a freed record at the address of a cached range.
class RecordKeeper {
public:
  /// The range at `address` leaves the cache: the record goes. Called under
  /// the cache's lock, before the range goes back to its allocator.
  virtual void dropFreedRecord(std::uint64_t address) noexcept = 0;

protected:
  ~RecordKeeper() = default;
};

/// A range taken from the cache, and whether `keeper`'s record of it is
/// still in place.
struct TakenRange {
  std::uint64_t address = 0;
  bool recordKept = false;
};

/// A range of exactly `paddedSize` bytes from `allocator` at a multiple of
/// `alignment` that the calling thread freed (address 0 when there is none).
/// A record of another keeper than `keeper` is dropped. On a miss the
/// thread's other ranges of `allocator` go back to it first, so a request of
/// another size is placed as it would be without the cache.
TakenRange take(MemoryAllocator& allocator, std::uint64_t paddedSize, std::uint64_t alignment,
                RecordKeeper* keeper = nullptr);
/// Keeps a freed range for the calling thread, with `keeper`'s record of it
/// (or none); false once the thread's cache is gone (late in its exit), when
/// the caller frees it itself (the record is then not kept).
bool keep(MemoryAllocator& allocator, std::uint64_t address, std::uint64_t paddedSize,
          RecordKeeper* keeper = nullptr);
/// Gives every thread's ranges of `allocator` back to it. The caller holds
/// no allocator's mutex.
void returnAll(MemoryAllocator& allocator);
/// Drops every thread's ranges of an allocator being destroyed (and their
/// records).
void forget(MemoryAllocator& allocator) noexcept;
/// A keeper going away: its records are no longer its to drop.
void forgetKeeper(RecordKeeper& keeper) noexcept;

} // namespace thread_range_cache
} // namespace quorvane
