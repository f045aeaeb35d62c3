#include "foundation/thread_slot.h"

#include <atomic>
#include <bit>

namespace quorvane {
namespace {

constexpr std::uint32_t wordBits = 64;
constexpr std::uint32_t wordCount = threadSlotCount / wordBits;
constexpr std::uint32_t unassigned = ~std::uint32_t{0};

/// One bit per slot, set while a live thread holds it.
std::atomic<std::uint64_t> taken[wordCount];
/// Spreads threads over the shared slots once every slot is taken.
std::atomic<std::uint32_t> overflow{0};

/// Trivially destructible, so it can be read during any thread-exit
/// destructor, even after the slot was given back. Initial-exec: every pool
/// get and put reads it, and the general model calls __tls_get_addr.
constinit thread_local std::uint32_t slot __attribute__((tls_model("initial-exec"))) = unassigned;

std::uint32_t takeSlot() noexcept {
  for (std::uint32_t word = 0; word < wordCount; ++word) {
    std::uint64_t bits = taken[word].load(std::memory_order_relaxed);
    while (~bits != 0) {
      const auto bit = static_cast<std::uint32_t>(std::countr_one(bits));
      const std::uint64_t mask = std::uint64_t{1} << bit;
      if (taken[word].compare_exchange_weak(bits, bits | mask, std::memory_order_relaxed)) return word * wordBits + bit;
    }
  }
  return threadSlotCount + overflow.fetch_add(1, std::memory_order_relaxed) % threadSlotCount;
}

/// Gives the slot back when the thread exits.
struct SlotRelease {
  ~SlotRelease() {
    if (slot < threadSlotCount)
      taken[slot / wordBits].fetch_and(~(std::uint64_t{1} << (slot % wordBits)), std::memory_order_relaxed);
    // Pools used by later thread-exit destructors share a slot rather than
    // writing into the shard of the next thread that takes this one.
    slot = threadSlotCount;
  }
};
thread_local SlotRelease slotRelease;

std::uint32_t assignSlot() noexcept {
  slot = takeSlot();
  // Touching the thread-local registers its destructor for this thread.
  static_cast<void>(&slotRelease);
  return slot;
}

} // namespace

std::uint32_t currentThreadSlot() noexcept {
  const std::uint32_t current = slot;
  return current != unassigned ? current : assignSlot();
}

} // namespace quorvane
