#pragma once

#include <atomic>
#include <cstdint>

#include <sched.h>

#include "foundation/byte_spin_lock.h"
#include "foundation/race_annotations.h"
#include "foundation/thread_slot.h"

namespace quorvane {

/// A reader-writer spin lock for short critical sections that many threads
/// read at once and few write (the allocation registry behind every pointer
/// query). A reader marks itself in its thread slot's own cache line, so
/// readers on different threads never write a line another reads; a writer
/// pays for that by looking at every reader line. Readers back off while a
/// writer waits, so a stream of readers cannot starve one. Works with
/// `std::lock_guard` / `std::unique_lock` (exclusive) and `std::shared_lock`.
class ReadMostlyLock {
public:
  static constexpr std::uint32_t readerShards = 16;

  ReadMostlyLock() noexcept {
    QUORVANE_LOCK_CREATED(this);
    QUORVANE_ATOMIC_OBJECT(writing);
    QUORVANE_ATOMIC_ONLY(&readers, sizeof readers);
  }
  ~ReadMostlyLock() { QUORVANE_LOCK_DESTROYED(this); }
  ReadMostlyLock(const ReadMostlyLock&) = delete;
  ReadMostlyLock& operator=(const ReadMostlyLock&) = delete;

  void lock() noexcept {
    // One exchange both orders writers among themselves and, sequentially
    // consistent with the readers' increment and test, makes either a reader
    // see `writing` and back off or the writer see its count.
    while (writing.exchange(1, std::memory_order_seq_cst) != 0)
      waitWhile([&] { return writing.load(std::memory_order_relaxed) != 0; });
    for (ReaderShard& shard : readers)
      waitWhile([&] { return shard.count.load(std::memory_order_seq_cst) != 0; });
    QUORVANE_LOCK_ACQUIRED(this);
  }

  void unlock() noexcept {
    QUORVANE_LOCK_RELEASED(this);
    writing.store(0, std::memory_order_release);
  }

  void lock_shared() noexcept {
    ReaderShard& shard = ownShard();
    for (;;) {
      shard.count.fetch_add(1, std::memory_order_seq_cst);
      if (writing.load(std::memory_order_seq_cst) == 0) {
        QUORVANE_SHARED_LOCK_ACQUIRED(this);
        return;
      }
      shard.count.fetch_sub(1, std::memory_order_release);
      waitWhile([&] { return writing.load(std::memory_order_relaxed) != 0; });
    }
  }

  void unlock_shared() noexcept {
    QUORVANE_SHARED_LOCK_RELEASED(this);
    ownShard().count.fetch_sub(1, std::memory_order_release);
  }

private:
  struct alignas(64) ReaderShard {
    std::atomic<std::uint32_t> count{0};
  };

  /// Spins on plain reads, then yields, as the byte spin lock does.
  template <class Condition>
  static void waitWhile(Condition held) noexcept {
    unsigned reads = 0;
    while (held()) {
      if (reads < ByteSpinLock::spinReads)
        ++reads;
      else
        sched_yield();
    }
  }

  ReaderShard& ownShard() noexcept { return readers[currentThreadSlot() % readerShards]; }

  /// Set while a writer holds the lock or waits for its readers to leave;
  /// read by every reader, taken by writers.
  alignas(64) std::atomic<std::uint8_t> writing{0};
  ReaderShard readers[readerShards];
};

} // namespace quorvane
