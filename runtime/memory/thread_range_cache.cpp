#include "memory/thread_range_cache.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "foundation/byte_spin_lock.h"
#include "memory/memory_allocator.h"

namespace quorvane::thread_range_cache {
namespace {

struct CachedRange {
  MemoryAllocator* allocator;
  std::uint64_t address;
  std::uint64_t paddedSize;
  /// Keeps a record at the address; null for none.
  RecordKeeper* keeper;
};

class Cache;

/// Set once the thread's cache is destroyed: frees made later in the
/// thread's exit (or the process's) go straight to their allocators.
constinit thread_local bool cacheDestroyed __attribute__((tls_model("initial-exec"))) = false;

/// The calling thread's cache once made: read without the guarded
/// initialization that reaching the cache object itself costs on every call.
constinit thread_local Cache* ownCache __attribute__((tls_model("initial-exec"))) = nullptr;

/// Every thread's cache, for the callers that empty them all.
struct CacheList {
  std::mutex mutex;
  std::vector<Cache*> caches;
};

CacheList& cacheList() {
  static CacheList* list = new CacheList();  // used until the process ends
  return *list;
}

class Cache {
public:
  Cache() {
    CacheList& list = cacheList();
    std::lock_guard lock(list.mutex);
    list.caches.push_back(this);
  }
  /// The thread's ranges go back to their allocators.
  ~Cache() {
    CacheList& list = cacheList();
    std::lock_guard listLock(list.mutex);
    std::lock_guard lock(guard);
    while (count) giveBack(count - 1);
    list.caches.erase(std::find(list.caches.begin(), list.caches.end(), this));
    cacheDestroyed = true;
    ownCache = nullptr;
  }

  TakenRange take(MemoryAllocator& allocator, std::uint64_t paddedSize, std::uint64_t alignment,
                  RecordKeeper* keeper) {
    std::lock_guard lock(guard);
    // Newest first: the range just freed is the one likely still in cache.
    for (unsigned i = count; i-- > 0;) {
      const CachedRange& range = ranges[i];
      if (range.allocator == &allocator && range.paddedSize == paddedSize && range.address % alignment == 0) {
        const CachedRange taken = range;
        remove(i);
        if (taken.keeper && taken.keeper != keeper) taken.keeper->dropFreedRecord(taken.address);
        return {taken.address, taken.keeper && taken.keeper == keeper};
      }
    }
    returnRangesOf(allocator);
    return {};
  }

  void keep(MemoryAllocator& allocator, std::uint64_t address, std::uint64_t paddedSize, RecordKeeper* keeper) {
    std::lock_guard lock(guard);
    if (count == capacity) giveBack(0);
    ranges[count++] = {&allocator, address, paddedSize, keeper};
  }

  /// Gives the ranges of `allocator` back; `forget` drops them instead.
  void empty(MemoryAllocator& allocator, bool forget) {
    std::lock_guard lock(guard);
    if (forget) {
      for (unsigned i = count; i-- > 0;)
        if (ranges[i].allocator == &allocator) {
          dropRecord(ranges[i]);
          remove(i);
        }
    } else {
      returnRangesOf(allocator);
    }
  }

  void forgetKeeper(RecordKeeper& keeper) {
    std::lock_guard lock(guard);
    for (unsigned i = 0; i < count; ++i)
      if (ranges[i].keeper == &keeper) ranges[i].keeper = nullptr;
  }

private:
  void remove(unsigned index) {
    std::copy(ranges.begin() + index + 1, ranges.begin() + count, ranges.begin() + index);
    --count;
  }

  static void dropRecord(const CachedRange& range) {
    if (range.keeper) range.keeper->dropFreedRecord(range.address);
  }

  /// The allocator's own free, under the cache's lock so that the
  /// allocator cannot be destroyed meanwhile; the record goes first.
  void giveBack(unsigned index) {
    const CachedRange range = ranges[index];
    remove(index);
    dropRecord(range);
    range.allocator->returnCachedRange(range.address, range.paddedSize);
  }

  void returnRangesOf(MemoryAllocator& allocator) {
    for (unsigned i = count; i-- > 0;)
      if (ranges[i].allocator == &allocator) giveBack(i);
  }

  /// A spin lock: the owner takes it twice per allocate/free cycle, others
  /// only to empty the cache, so it is almost never waited for.
  ByteSpinLock guard;
  std::array<CachedRange, capacity> ranges{};
  unsigned count = 0;
};

Cache* threadCache() {
  if (ownCache) [[likely]]
    return ownCache;
  if (cacheDestroyed) return nullptr;
  thread_local Cache cache;
  ownCache = &cache;
  return ownCache;
}

void emptyAll(MemoryAllocator& allocator, bool forget) {
  CacheList& list = cacheList();
  std::lock_guard lock(list.mutex);
  for (Cache* cache : list.caches) cache->empty(allocator, forget);
}

} // namespace

TakenRange take(MemoryAllocator& allocator, std::uint64_t paddedSize, std::uint64_t alignment, RecordKeeper* keeper) {
  Cache* cache = threadCache();
  return cache ? cache->take(allocator, paddedSize, alignment, keeper) : TakenRange{};
}

bool keep(MemoryAllocator& allocator, std::uint64_t address, std::uint64_t paddedSize, RecordKeeper* keeper) {
  Cache* cache = threadCache();
  if (cache) cache->keep(allocator, address, paddedSize, keeper);
  return cache != nullptr;
}

void returnAll(MemoryAllocator& allocator) { emptyAll(allocator, false); }

void forget(MemoryAllocator& allocator) noexcept {
  try {
    emptyAll(allocator, true);
  } catch (...) {
    // Only the list's mutex could fail; nothing is left to give back then.
  }
}

void forgetKeeper(RecordKeeper& keeper) noexcept {
  try {
    CacheList& list = cacheList();
    std::lock_guard lock(list.mutex);
    for (Cache* cache : list.caches) cache->forgetKeeper(keeper);
  } catch (...) {
    // As in forget.
  }
}

} // namespace quorvane::thread_range_cache
