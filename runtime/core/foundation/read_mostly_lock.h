#pragma once

#include <atomic>
#include <cstdint>

#include <sched.h>

#include "core/foundation/byte_spin_lock.h"
#include "core/foundation/thread_slot.h"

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

  ReadMostlyLock() = default;
  ReadMostlyLock(const ReadMostlyLock&) = delete;
  ReadMostlyLock& operator=(const ReadMostlyLock&) = delete;

  void lock() noexcept {
    writerLock.lock();
    // Sequentially consistent with the readers' increment and test: either
    // a reader sees `writing` and backs off, or the writer sees its count.
    writing.store(1, std::memory_order_seq_cst);
    for (ReaderShard& shard : readers)
      waitWhile([&] { return shard.count.load(std::memory_order_seq_cst) != 0; });
  }

  void unlock() noexcept {
    writing.store(0, std::memory_order_release);
    writerLock.unlock();
  }

  void lock_shared() noexcept {
    ReaderShard& shard = ownShard();
    for (;;) {
      shard.count.fetch_add(1, std::memory_order_seq_cst);
      if (writing.load(std::memory_order_seq_cst) == 0) return;
      shard.count.fetch_sub(1, std::memory_order_release);
      waitWhile([&] { return writing.load(std::memory_order_relaxed) != 0; });
    }
  }

  void unlock_shared() noexcept { ownShard().count.fetch_sub(1, std::memory_order_release); }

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

  /// Orders writers among themselves.
  ByteSpinLock writerLock;
  /// Set while a writer holds or waits for the lock; read by every reader.
  alignas(64) std::atomic<std::uint8_t> writing{0};
  ReaderShard readers[readerShards];
};

} // namespace quorvane
