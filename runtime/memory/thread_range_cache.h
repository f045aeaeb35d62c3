// Ranges a thread freed recently, kept for its next allocation of the same
// size from the same region allocator: the warm allocate/free cycle then
// takes neither the allocator's mutex nor its range bookkeeping.
//
// Each thread's cache has its own spin lock, which the owner takes without
// contention; other threads take it only to empty the cache (an allocator's
// trim, collection or destruction). Lock order: the list of caches, then a
// cache, then an allocator's mutex.
#pragma once

#include <cstdint>

namespace quorvane {

class MemoryAllocator;

namespace thread_range_cache {

/// Ranges one thread keeps; the oldest goes back when a new one arrives.
inline constexpr unsigned capacity = 8;

/// A range of exactly `paddedSize` bytes from `allocator` at a multiple of
/// `alignment` that the calling thread freed, or 0. On a miss the thread's
/// other ranges of `allocator` go back to it first, so a request of another
/// size is placed as it would be without the cache.
std::uint64_t take(MemoryAllocator& allocator, std::uint64_t paddedSize, std::uint64_t alignment);
/// Keeps a freed range for the calling thread; false once the thread's
/// cache is gone (late in its exit), when the caller frees it itself.
bool keep(MemoryAllocator& allocator, std::uint64_t address, std::uint64_t paddedSize);
/// Gives every thread's ranges of `allocator` back to it. The caller holds
/// no allocator's mutex.
void returnAll(MemoryAllocator& allocator);
/// Drops every thread's ranges of an allocator being destroyed.
void forget(MemoryAllocator& allocator) noexcept;

} // namespace thread_range_cache
} // namespace quorvane
