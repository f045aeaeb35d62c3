#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/byte_spin_lock.h"
#include "core/race_annotations.h"
#include "core/ref_count_ptr.h"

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

/// A free list of reference-counted objects: `get` and `put` are a spin-locked
/// pop and push on an array, so the engine's per-operation nodes and events
/// cost no heap traffic once the pool is warm. The array grows by doubling,
/// so growth is rare and the free list always has room for every object the
/// pool has created.
template <class T>
class RefCountObjectPool {
public:
  /// Returns an object to its pool when its last reference goes.
  struct Deleter {
    void operator()(T* object) const noexcept { object->pool->put(object); }
  };
  using Ptr = RefCountPtr<T, Deleter>;

  static constexpr std::uint64_t defaultCapacity = 4096;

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
  }

  /// One reference to an object, the most recently returned one first. The
  /// object is not reset beyond what `recycle` dropped when it came back.
  Ptr get() {
    {
      std::lock_guard guard(lock);
      if (freeCount > 0) {
        T* object = freeList[--freeCount];
        // Its count is 0 and nobody else can see it: no read-modify-write.
        object->refCount.store(1, std::memory_order_relaxed);
        return Ptr(object, adoptReference);
      }
      if (created == capacity) {
        // Every object is out, so the free list is empty and can be
        // replaced rather than copied.
        freeList = std::make_unique<T*[]>(capacity * 2);
        capacity *= 2;
      }
      ++created;
    }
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
    object->refCount.store(1);
    return Ptr(object, adoptReference);
  }

  /// Takes an object back. A type with `recycle()` drops its payload and
  /// dependencies here, outside the lock: a pooled node must not keep other
  /// pooled objects (or a host callback's captures) alive while it idles.
  void put(T* object) noexcept {
    if constexpr (requires { object->recycle(); }) object->recycle();
    std::lock_guard guard(lock);
    freeList[freeCount++] = object;
  }

  std::uint64_t getCapacity() const noexcept {
    return locked([this] { return capacity; });
  }
  std::uint64_t getCreated() const noexcept {
    return locked([this] { return created; });
  }
  std::uint64_t getFreeCount() const noexcept {
    return locked([this] { return freeCount; });
  }
  /// Objects handed out and not yet returned.
  std::uint64_t outstanding() const noexcept {
    return locked([this] { return created - freeCount; });
  }

private:
  template <class F>
  std::uint64_t locked(F read) const noexcept {
    std::lock_guard guard(lock);
    return read();
  }

  mutable ByteSpinLock lock;
  std::unique_ptr<T*[]> freeList;
  std::uint64_t freeCount = 0;
  std::uint64_t created = 0;
  std::uint64_t capacity;
};

} // namespace quorvane
