#pragma once

#include <atomic>
#include <cstdint>

#include <sched.h>

#include "foundation/race_annotations.h"

namespace quorvane {

/// A one-byte lock for critical sections of a few instructions (pools, stream
/// work lists, registries). Waiters spin on plain reads first so the holder's
/// cache line is not hammered by exchanges, and only start yielding once the
/// holder has clearly been descheduled. Anything that may block takes a mutex.
/// Valgrind's thread checkers see it as a lock of their own (the byte itself
/// is only ever touched atomically).
class ByteSpinLock {
public:
  /// Re-reads of a held lock before the waiter starts yielding.
  static constexpr unsigned spinReads = 1024;

  ByteSpinLock() noexcept {
    QUORVANE_LOCK_CREATED(this);
    QUORVANE_ATOMIC_OBJECT(state);
  }
  ~ByteSpinLock() { QUORVANE_LOCK_DESTROYED(this); }
  ByteSpinLock(const ByteSpinLock&) = delete;
  ByteSpinLock& operator=(const ByteSpinLock&) = delete;

  /// The free lock's exchange stays inline; the wait does not, so that the
  /// hot paths that take a lock a few times inline it.
  void lock() noexcept {
    if (state.exchange(1, std::memory_order_acquire) != 0) [[unlikely]]
      wait();
    QUORVANE_LOCK_ACQUIRED(this);
  }

  bool try_lock() noexcept {
    if (state.exchange(1, std::memory_order_acquire) != 0) return false;
    QUORVANE_LOCK_ACQUIRED(this);
    return true;
  }

  void unlock() noexcept {
    QUORVANE_LOCK_RELEASED(this);
    state.store(0, std::memory_order_release);
  }

private:
  /// Spins, then yields, until this thread's exchange takes the lock.
  [[gnu::noinline]] void wait() noexcept {
    do {
      unsigned reads = 0;
      while (state.load(std::memory_order_relaxed) != 0) {
        if (reads < spinReads)
          ++reads;
        else
          sched_yield();
      }
    } while (state.exchange(1, std::memory_order_acquire) != 0);
  }

  std::atomic<std::uint8_t> state{0};
};

static_assert(sizeof(ByteSpinLock) == 1);

} // namespace quorvane
