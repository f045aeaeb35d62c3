// Memory of all signals: slots carved from chunks that are never unmapped,
// so a handle can be checked without touching memory that may not exist (a
// packet naming a stray handle must raise a queue error, not crash the
// simulated GPU), and a signal's value stays at one address for its life.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "signal.h"

namespace qvsim::hsa {

class SignalArena {
 public:
  static SignalArena& instance();

  /// A constructed signal; null when memory is exhausted.
  Signal* allocate();
  /// Destroys the signal and keeps its slot for reuse.
  void release(Signal* signal);
  /// Whether the address is a slot of the arena (live or not). Lock-free.
  bool containsSlot(uintptr_t address) const;

 private:
  SignalArena();

  struct Chunk {
    uintptr_t begin;
    uintptr_t end;
  };

  /// Chunk k holds 512 << k slots, so a few dozen chunks cover any process.
  static constexpr size_t maxChunks = 24;

  std::mutex mutex_;
  std::vector<Signal*> freeSlots_;
  std::array<Chunk, maxChunks> chunks_{};
  std::atomic<size_t> chunkCount_{0};
  uintptr_t nextSlot_ = 0;  // in the newest chunk
};

}  // namespace qvsim::hsa
