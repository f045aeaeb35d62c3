#include "memory/thread_range_cache.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "core/foundation/byte_spin_lock.h"
#include "memory/memory_allocator.h"

namespace quorvane::thread_range_cache {
namespace {

struct CachedRange {
  MemoryAllocator* allocator;
  std::uint64_t address;
  std::uint64_t paddedSize;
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

  std::uint64_t take(MemoryAllocator& allocator, std::uint64_t paddedSize, std::uint64_t alignment) {
    std::lock_guard lock(guard);
    // Newest first: the range just freed is the one likely still in cache.
    for (unsigned i = count; i-- > 0;) {
      const CachedRange& range = ranges[i];
      if (range.allocator == &allocator && range.paddedSize == paddedSize && range.address % alignment == 0) {
        const std::uint64_t address = range.address;
        remove(i);
        return address;
      }
    }
    returnRangesOf(allocator);
    return 0;
  }

  void keep(MemoryAllocator& allocator, std::uint64_t address, std::uint64_t paddedSize) {
    std::lock_guard lock(guard);
    if (count == capacity) giveBack(0);
    ranges[count++] = {&allocator, address, paddedSize};
  }

  /// Gives the ranges of `allocator` back; `forget` drops them instead.
  void empty(MemoryAllocator& allocator, bool forget) {
    std::lock_guard lock(guard);
    if (forget) {
      for (unsigned i = count; i-- > 0;)
        if (ranges[i].allocator == &allocator) remove(i);
    } else {
      returnRangesOf(allocator);
    }
  }

private:
  void remove(unsigned index) {
    std::copy(ranges.begin() + index + 1, ranges.begin() + count, ranges.begin() + index);
    --count;
  }

  /// The allocator's own free, under the cache's lock so that the
  /// allocator cannot be destroyed meanwhile.
  void giveBack(unsigned index) {
    const CachedRange range = ranges[index];
    remove(index);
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

std::uint64_t take(MemoryAllocator& allocator, std::uint64_t paddedSize, std::uint64_t alignment) {
  Cache* cache = threadCache();
  return cache ? cache->take(allocator, paddedSize, alignment) : 0;
}

bool keep(MemoryAllocator& allocator, std::uint64_t address, std::uint64_t paddedSize) {
  Cache* cache = threadCache();
  if (cache) cache->keep(allocator, address, paddedSize);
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

} // namespace quorvane::thread_range_cache
