#include "engine/ipc_event_block.h"

#include <cerrno>
#include <ctime>

#include "core/foundation/api_error.h"
#include "core/foundation/process_liveness.h"

namespace quorvane {
namespace {

/// Reads of a pending slot before a waiter starts sleeping.
constexpr std::uint32_t slotSpinReads = 1u << 24;

} // namespace

void IpcEventBlock::sleepMicroseconds(long microseconds) noexcept {
  timespec request{0, microseconds * 1000};
  timespec remaining{};
  while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

IpcEventBlockPtr IpcEventBlock::create() {
  IpcEventBlockPtr block(new IpcEventBlock, adoptReference);
  HostSharedMemory::create(block->memory, size);
  return block;
}

IpcEventBlockPtr IpcEventBlock::attach(std::int32_t id) {
  IpcEventBlockPtr block(new IpcEventBlock, adoptReference);
  // Records of an exporter that ended never complete, so waits on its block
  // would never end. One refusal whether its segment went with it or an
  // attachment elsewhere still keeps it.
  if (!HostSharedMemory::attachIfPresent(block->memory, id, true) || processHasEnded(block->memory.creator))
    throw ApiError(cudaErrorOperatingSystem, "%s", exporterEndedText);
  if (block->memory.size < size)
    throw ApiError(cudaErrorInvalidResourceHandle, "%s", "The IPC event handle names no event block");
  return block;
}

void IpcEventBlock::lock() noexcept {
  std::atomic<std::uint32_t>& head = word(0);
  std::uint32_t seen = head.load(std::memory_order_relaxed);
  for (unsigned tries = 0;; ++tries) {
    if (!(seen & lockBit) && head.compare_exchange_weak(seen, seen | lockBit, std::memory_order_acquire))
      return;
    if (tries > 1024) sleepMicroseconds(20);
    seen = head.load(std::memory_order_relaxed);
  }
}

void IpcEventBlock::unlock() noexcept { word(0).fetch_and(~lockBit, std::memory_order_release); }

std::uint32_t IpcEventBlock::currentSlot() const noexcept {
  return words()[0].load(std::memory_order_relaxed) & ~lockBit;
}

void IpcEventBlock::setCurrentSlot(std::uint32_t slot) noexcept {
  // The holder writes the index with the lock bit still set: a store that
  // dropped it would let another process in before this one unlocks, and
  // the unlock would then clear that process's lock.
  word(0).store(slot | lockBit, std::memory_order_relaxed);
}

std::uint32_t IpcEventBlock::claimSlot() noexcept {
  for (std::uint32_t slot = 1; slot < slotCount; ++slot) {
    std::uint32_t expected = 0;
    if (word(slot).compare_exchange_strong(expected, pendingBit, std::memory_order_acq_rel)) return slot;
  }
  return 0;
}

void IpcEventBlock::completeSlot(std::uint32_t slot) noexcept {
  word(slot).fetch_and(~pendingBit, std::memory_order_release);
}

std::uint32_t IpcEventBlock::acquireCurrentSlot() noexcept {
  lock();
  std::uint32_t slot = currentSlot();
  if (slot) word(slot).fetch_add(1, std::memory_order_acq_rel);
  unlock();
  return slot;
}

void IpcEventBlock::waitSlot(std::uint32_t slot) noexcept {
  std::atomic<std::uint32_t>& entry = word(slot);
  std::uint32_t reads = 0;
  while (entry.load(std::memory_order_acquire) & pendingBit) {
    if (++reads >= slotSpinReads) sleepMicroseconds(20);
  }
  entry.fetch_sub(1, std::memory_order_acq_rel);
}

bool IpcEventBlock::isDone() noexcept {
  lock();
  std::uint32_t slot = currentSlot();
  bool done = slot == 0 || !(word(slot).load(std::memory_order_acquire) & pendingBit);
  unlock();
  return done;
}

} // namespace quorvane
