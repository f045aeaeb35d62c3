#include "signal_arena.h"

#include <new>
#include <type_traits>
#include <sys/mman.h>

#include "foundation/race_annotations.h"

namespace qvsim::hsa {

SignalArena& SignalArena::instance() {
  static SignalArena* arena = new SignalArena();  // signals may be used until the process ends
  return *arena;
}

SignalArena::SignalArena() {
  // Read without the lock by every handle check; the chunks it publishes are
  // ordered by the annotations around it.
  QUORVANE_ATOMIC_OBJECT(chunkCount_);
}

Signal* SignalArena::allocate() {
  void* slot = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!freeSlots_.empty()) {
      slot = freeSlots_.back();
      freeSlots_.pop_back();
    } else {
      size_t count = chunkCount_.load(std::memory_order_relaxed);
      if (count == 0 || nextSlot_ == chunks_[count - 1].end) {
        if (count == maxChunks) return nullptr;
        const size_t bytes = (size_t{512} << count) * sizeof(Signal);
        void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return nullptr;
        const auto begin = reinterpret_cast<uintptr_t>(memory);
        chunks_[count] = {begin, begin + bytes};
        QUORVANE_HAPPENS_BEFORE(&chunkCount_);
        chunkCount_.store(count + 1, std::memory_order_release);
        nextSlot_ = begin;
      }
      slot = reinterpret_cast<void*>(nextSlot_);
      nextSlot_ += sizeof(Signal);
    }
  }
  auto* signal = new (slot) Signal();
  // Touched only atomically, by any thread: the value (or doorbell word),
  // the count of sleepers and the liveness mark.
  QUORVANE_ATOMIC_OBJECT(signal->abi.value);
  QUORVANE_ATOMIC_OBJECT(signal->doorbellWord);
  QUORVANE_ATOMIC_OBJECT(signal->waiters);
  QUORVANE_ATOMIC_OBJECT(signal->magic);
  QUORVANE_ATOMIC_OBJECT(signal->withheld);
  QUORVANE_ATOMIC_OBJECT(signal->withheldBy);
  return signal;
}

static_assert(std::is_trivially_destructible_v<Signal>, "slots are reused without running destructors");

void SignalArena::release(Signal* signal) {
  // An atomic store, so that it is not dropped as a store to a dead object:
  // the slot stays mapped and a later look at the stale handle must see it.
  std::atomic_ref<uint32_t>(signal->magic).store(0, std::memory_order_release);
  std::lock_guard lock(mutex_);
  freeSlots_.push_back(signal);
}

bool SignalArena::containsSlot(uintptr_t address) const {
  const size_t count = chunkCount_.load(std::memory_order_acquire);
  QUORVANE_HAPPENS_AFTER(&chunkCount_);
  for (size_t i = 0; i < count; ++i) {
    if (address >= chunks_[i].begin && address < chunks_[i].end)
      return (address - chunks_[i].begin) % sizeof(Signal) == 0;
  }
  return false;
}

}  // namespace qvsim::hsa
