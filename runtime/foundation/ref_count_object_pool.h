#pragma once

#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "foundation/byte_spin_lock.h"
#include "foundation/race_annotations.h"
#include "foundation/ref_count_ptr.h"
#include "foundation/thread_slot.h"

namespace quorvane {

template <class T>
class RefCountObjectPool;

/// What a pooled type provides: its own atomic reference count and a pointer
/// back to its pool, so that a bare `T*` can be returned from any thread. Its
/// default constructor does the type's one-time set-up (an event creates its
/// HSA signal); that set-up survives every trip through the pool.
template <class T>
concept PoolableObject = std::default_initializable<T> && requires(T& object) {
  { object.refCount } -> std::same_as<std::atomic<std::uint64_t>&>;
  { object.pool } -> std::same_as<RefCountObjectPool<T>*&>;
};

/// A free list of reference-counted objects, so the engine's per-operation
/// nodes and events cost no heap traffic once the pool is warm.
///
/// Free objects sit in per-thread shards in front of one shared free list.
/// A thread gets and puts on the shard of its thread slot, a cache line
/// nobody else writes, so threads that get and put do not slow each other
/// down. A shard that fills up moves its older half to the shared list, and
/// an empty one refills half from there: a thread that only releases (the
/// scheduler, a host queue) feeds threads that only get, one lock round per
/// half shard. When the shared list is empty too, `get` takes objects from
/// other shards (those of exited threads included) before it creates one.
///
/// The shared list grows by doubling and always has room for every object
/// the pool has created, so returning an object never allocates.
template <class T>
class RefCountObjectPool {
public:
  /// Returns an object to its pool when its last reference goes.
  struct Deleter {
    void operator()(T* object) const noexcept { object->pool->put(object); }
  };
  using Ptr = RefCountPtr<T, Deleter>;

  static constexpr std::uint64_t defaultCapacity = 4096;
  /// Shards per pool; more than the processors a process normally runs on.
  static constexpr std::uint32_t shardCount = 16;
  /// Objects one shard holds; a shard fills exactly one group of cache
  /// lines with its lock and count.
  static constexpr std::uint32_t shardObjects = 62;
  /// Objects moved between a shard and the shared list at a time.
  static constexpr std::uint32_t transferCount = shardObjects / 2;

  explicit RefCountObjectPool(std::uint64_t initialCapacity = defaultCapacity)
      : freeList(std::make_unique<T*[]>(initialCapacity)), capacity(initialCapacity) {
    static_assert(PoolableObject<T>);
  }

  RefCountObjectPool(const RefCountObjectPool&) = delete;
  RefCountObjectPool& operator=(const RefCountObjectPool&) = delete;

  /// Frees the objects that came back. Objects still referenced elsewhere
  /// are leaks of their holders (see `outstanding`) and are left alone.
  ~RefCountObjectPool() {
    for (std::uint64_t i = 0; i < freeCount; ++i)
      delete freeList[i];
    for (Shard& shard : shards)
      for (std::uint32_t i = 0; i < shard.count; ++i)
        delete shard.objects[i];
  }

  /// One reference to an object; on one thread the most recently returned
  /// one comes first. The object is not reset beyond what `recycle` dropped
  /// when it came back.
  Ptr get() {
    Shard& shard = ownShard();
    {
      std::lock_guard guard(shard.lock);
      if (shard.count == 0) refill(shard);
      if (shard.count > 0) {
        T* object = shard.objects[--shard.count];
        if (shard.count > 0) prefetchForWrite(shard.objects[shard.count - 1]);
        return adopt(object);
      }
    }
    if (T* object = takeFromOtherShards(shard)) return adopt(object);
    return create();
  }

  /// One reference each into every slot of `out`, as that many `get`s would
  /// hand out, most recently returned first, but taken a batch per lock
  /// round, and each object's lines asked for several objects before it is
  /// counted in: a burst of thousands then overlaps the misses on objects
  /// last written elsewhere, where one `get` after another stalls on each.
  void get(std::span<Ptr> out) {
    T* batch[batchObjects];
    std::size_t filled = 0;
    while (filled < out.size()) {
      const std::size_t wanted = std::min<std::size_t>(out.size() - filled, batchObjects);
      std::size_t taken = 0;
      {
        Shard& shard = ownShard();
        std::lock_guard guard(shard.lock);
        while (taken < wanted && shard.count > 0)
          batch[taken++] = shard.objects[--shard.count];
      }
      if (taken < wanted) {
        std::lock_guard guard(lock);
        while (taken < wanted && freeCount > 0)
          batch[taken++] = freeList[--freeCount];
      }
      if (taken == 0) {
        // Both ran dry: other shards, else a new object.
        out[filled++] = get();
        continue;
      }
      for (std::size_t i = 0; i < std::min(batchPrefetch, taken); ++i)
        prefetchForWrite(batch[i]);
      for (std::size_t i = 0; i < taken; ++i) {
        if (i + batchPrefetch < taken) prefetchForWrite(batch[i + batchPrefetch]);
        out[filled++] = adopt(batch[i]);
      }
    }
  }

  /// Takes an object back. A type with `recycle()` drops its payload and
  /// dependencies here, outside the locks: a pooled node must not keep other
  /// pooled objects (or a host callback's captures) alive while it idles.
  void put(T* object) noexcept {
    if constexpr (requires { object->recycle(); }) object->recycle();
    Shard& shard = ownShard();
    std::lock_guard guard(shard.lock);
    push(shard, object);
  }

  /// Creates objects until at least `count` are free, so that a burst of
  /// that many gets does not allocate. For set-up paths: it counts every
  /// shard, and other threads may take the objects meanwhile.
  void reserveFree(std::uint64_t count) {
    for (std::uint64_t free = getFreeCount(); free < count; ++free) {
      {
        std::unique_lock guard(lock);
        makeRoomLocked(guard);
        ++created;
      }
      T* object = construct();
      object->refCount.store(0, std::memory_order_relaxed);
      std::lock_guard guard(lock);
      freeList[freeCount++] = object;
    }
  }

  std::uint64_t getCapacity() const noexcept {
    std::lock_guard guard(lock);
    return capacity;
  }
  std::uint64_t getCreated() const noexcept {
    std::lock_guard guard(lock);
    return created;
  }
  /// Objects on the shared list and in every shard, counted in one snapshot.
  std::uint64_t getFreeCount() const noexcept { return counts().free; }
  /// Objects handed out and not yet returned.
  std::uint64_t outstanding() const noexcept {
    Counts now = counts();
    return now.created - now.free;
  }

private:
  /// One thread's free objects, on cache lines of their own.
  struct alignas(64) Shard {
    ByteSpinLock lock;
    std::uint32_t count = 0;
    T* objects[shardObjects];
  };

  /// Objects a bulk `get` takes per lock round, and how many objects
  /// ahead of the one it counts in it asks for.
  static constexpr std::size_t batchObjects = 256;
  static constexpr std::size_t batchPrefetch = 8;

  struct Counts {
    std::uint64_t free;
    std::uint64_t created;
  };

  Shard& ownShard() noexcept { return shards[currentThreadSlot() % shardCount]; }

  /// The object the next `get` on this shard hands out was most likely
  /// released, and so last written, on another thread: its lines are asked
  /// for now, so that the miss overlaps the caller's work with this object
  /// instead of stalling the next caller.
  static void prefetchForWrite(const T* object) noexcept {
    const auto* bytes = reinterpret_cast<const char*>(object);
    for (std::size_t offset = 0; offset < sizeof(T); offset += 64)
      __builtin_prefetch(bytes + offset, 1);
  }

  static Ptr adopt(T* object) noexcept {
    // Its count is 0 and nobody else can see it: no read-modify-write.
    object->refCount.store(1, std::memory_order_relaxed);
    return Ptr(object, adoptReference);
  }

  /// Shard lock held. A full shard moves its older half to the shared list
  /// first, keeping the most recent objects at hand.
  void push(Shard& shard, T* object) noexcept {
    if (shard.count == shardObjects) {
      {
        std::lock_guard guard(lock);
        std::copy_n(shard.objects, transferCount, &freeList[freeCount]);
        freeCount += transferCount;
      }
      std::copy(shard.objects + transferCount, shard.objects + shardObjects, shard.objects);
      shard.count -= transferCount;
    }
    shard.objects[shard.count++] = object;
  }

  /// Shard lock held and the shard empty: up to half a shard from the
  /// shared list, the most recently returned last, so it is taken first.
  void refill(Shard& shard) noexcept {
    std::lock_guard guard(lock);
    const auto moved = static_cast<std::uint32_t>(std::min<std::uint64_t>(freeCount, transferCount));
    freeCount -= moved;
    std::copy_n(&freeList[freeCount], moved, shard.objects);
    shard.count = moved;
  }

  /// The shared list ran dry: half of the first other shard that holds
  /// objects. One object is returned; the rest go to `own`.
  T* takeFromOtherShards(Shard& own) noexcept {
    for (Shard& victim : shards) {
      if (&victim == &own) continue;
      T* taken[transferCount];
      std::uint32_t moved;
      {
        std::lock_guard guard(victim.lock);
        if (victim.count == 0) continue;
        moved = std::clamp<std::uint32_t>(victim.count / 2, 1, transferCount);
        // The oldest ones: the victim's owner keeps its most recent.
        std::copy_n(victim.objects, moved, taken);
        std::copy(victim.objects + moved, victim.objects + victim.count, victim.objects);
        victim.count -= moved;
      }
      if (moved > 1) {
        std::lock_guard guard(own.lock);
        for (std::uint32_t i = 1; i < moved; ++i)
          push(own, taken[i]);
      }
      return taken[0];
    }
    return nullptr;
  }

  /// A new object, unless one came back to the shared list meanwhile.
  Ptr create() {
    {
      std::unique_lock guard(lock);
      if (freeCount > 0) return adopt(freeList[--freeCount]);
      makeRoomLocked(guard);
      ++created;
    }
    T* object = construct();
    object->refCount.store(1);
    return Ptr(object, adoptReference);
  }

  /// Shared lock held: grows the shared list until it has room for one more
  /// object than the pool has created.
  void makeRoomLocked(std::unique_lock<ByteSpinLock>& guard) {
    while (created == capacity) {
      // Grown outside the lock; another creator may have grown it first.
      const std::uint64_t seen = capacity;
      guard.unlock();
      auto larger = std::make_unique<T*[]>(seen * 2);
      guard.lock();
      if (capacity != seen) continue;
      std::copy_n(freeList.get(), freeCount, larger.get());
      freeList = std::move(larger);
      capacity = seen * 2;
    }
  }

  /// The object that `created` already counts; uncounted again when
  /// constructing it throws.
  T* construct() {
    T* object;
    try {
      object = new T();
    } catch (...) {
      std::lock_guard guard(lock);
      --created;
      throw;
    }
    object->pool = this;
    QUORVANE_ATOMIC_OBJECT(object->refCount);
    return object;
  }

  /// Every shard lock in order, then the shared one, so no object is seen
  /// in transit or twice.
  Counts counts() const noexcept {
    for (Shard& shard : shards)
      shard.lock.lock();
    Counts now;
    {
      std::lock_guard guard(lock);
      now = {freeCount, created};
    }
    for (Shard& shard : shards) {
      now.free += shard.count;
      shard.lock.unlock();
    }
    return now;
  }

  /// Guards the shared list and the counts; taken after a shard lock, never
  /// before one.
  alignas(64) mutable ByteSpinLock lock;
  std::unique_ptr<T*[]> freeList;
  std::uint64_t freeCount = 0;
  std::uint64_t created = 0;
  std::uint64_t capacity;
  mutable Shard shards[shardCount];
};

} // namespace quorvane
