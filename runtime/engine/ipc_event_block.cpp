#include "engine/ipc_event_block.h"

#include <cerrno>
#include <chrono>
#include <ctime>

#include <unistd.h>

#include "foundation/api_error.h"
#include "foundation/process_liveness.h"

namespace quorvane {
namespace {

/// Reads of a pending slot before a waiter starts sleeping.
constexpr std::uint32_t slotSpinReads = 1u << 24;
/// A waiter asks whether the slot's owner still runs once per this many
/// reads (a few milliseconds of spinning), then once per this many sleeps:
/// a system call on every read would slow the wait itself.
constexpr std::uint32_t readsPerOwnerCheck = 1u << 20;
constexpr std::uint32_t sleepsPerOwnerCheck = 128;
/// Tries of a held lock before its taker starts sleeping, and sleeps between
/// asks whether its holder still runs.
constexpr std::uint32_t lockSpinTries = 1024;
constexpr std::uint32_t sleepsPerHolderCheck = 128;
/// Nanoseconds between asks of queries about a pending record's owner.
constexpr std::int64_t ownerAskInterval = 4'000'000;

std::uint32_t ownProcess() { return static_cast<std::uint32_t>(getpid()); }

std::int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

} // namespace

void IpcEventBlock::sleepMicroseconds(long microseconds) noexcept {
  timespec request{0, microseconds * 1000};
  timespec remaining{};
  while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

IpcEventBlockPtr IpcEventBlock::create() {
  IpcEventBlockPtr block(new IpcEventBlock, adoptReference);
  HostSharedMemory::create(block->memory, size);
  block->self = ownProcess();
  block->ownerAsked.store(steadyNanoseconds(), std::memory_order_relaxed);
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
  block->self = ownProcess();
  block->ownerAsked.store(steadyNanoseconds(), std::memory_order_relaxed);
  return block;
}

bool IpcEventBlock::hasEnded(std::uint32_t process) const noexcept {
  return process != self && processHasEnded(static_cast<std::int32_t>(process));
}

void IpcEventBlock::lock() noexcept {
  std::atomic<std::uint32_t>& holder = word(lockWord);
  for (std::uint32_t tries = 0;; ++tries) {
    std::uint32_t seen = holder.load(std::memory_order_relaxed);
    if (seen == 0 && holder.compare_exchange_weak(seen, self, std::memory_order_acquire)) return;
    if (tries < lockSpinTries) continue;
    sleepMicroseconds(20);
    // A holder that ended never unlocks: its lock is taken over.
    if (seen != 0 && (tries - lockSpinTries) % sleepsPerHolderCheck == sleepsPerHolderCheck - 1 &&
        hasEnded(seen) && holder.compare_exchange_strong(seen, self, std::memory_order_acquire))
      return;
  }
}

void IpcEventBlock::unlock() noexcept { word(lockWord).store(0, std::memory_order_release); }

std::uint32_t IpcEventBlock::currentSlot() const noexcept { return words()[0].load(std::memory_order_relaxed); }

void IpcEventBlock::setCurrentSlot(std::uint32_t slot) noexcept { word(0).store(slot, std::memory_order_relaxed); }

std::uint32_t IpcEventBlock::claimSlot() noexcept {
  if (std::uint32_t slot = claimFreeSlot()) return slot;
  return reclaimAbandonedSlots() ? claimFreeSlot() : 0;
}

bool IpcEventBlock::reclaimAbandonedSlots() noexcept {
  // Most slots name this process or one other: each process found running
  // is asked about once per scan.
  std::uint32_t running = self;
  bool freed = false;
  const std::uint32_t current = currentSlot();
  for (std::uint32_t slot = 1; slot < slotCount; ++slot) {
    if (slot == current || word(slot).load(std::memory_order_relaxed) != pendingBit) continue;
    const std::uint32_t owner = word(ownerWord(slot)).load(std::memory_order_relaxed);
    if (owner == running) continue;
    if (!hasEnded(owner)) {
      running = owner;
      continue;
    }
    // Waiters join only the current slot, under the lock: none can come.
    std::uint32_t expected = pendingBit;
    freed |= word(slot).compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
  }
  return freed;
}

std::uint32_t IpcEventBlock::claimFreeSlot() noexcept {
  // Under the lock a free slot stays free: only a holder claims, and
  // waiters join the current slot only. Its owner is written first, so that
  // a holder ending between the two stores leaves no pending slot whose
  // owner names another process.
  for (std::uint32_t slot = 1; slot < slotCount; ++slot) {
    if (word(slot).load(std::memory_order_relaxed) != 0) continue;
    word(ownerWord(slot)).store(self, std::memory_order_relaxed);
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

void IpcEventBlock::waitSlot(std::uint32_t slot) {
  std::atomic<std::uint32_t>& entry = word(slot);
  // Written before the slot became current, and it stays while this waiter
  // holds the slot.
  const std::uint32_t owner = word(ownerWord(slot)).load(std::memory_order_relaxed);
  std::uint32_t reads = 0;
  std::uint32_t sleeps = 0;
  while (entry.load(std::memory_order_acquire) & pendingBit) {
    bool check;
    if (reads < slotSpinReads) {
      check = ++reads % readsPerOwnerCheck == 0;
    } else {
      sleepMicroseconds(20);
      check = ++sleeps % sleepsPerOwnerCheck == 0;
    }
    if (check && hasEnded(owner)) {
      // The slot stays pending: its other waiters find the owner gone too.
      entry.fetch_sub(1, std::memory_order_acq_rel);
      throw ApiError(cudaErrorOperatingSystem, "%s", exporterEndedText);
    }
  }
  entry.fetch_sub(1, std::memory_order_acq_rel);
}

bool IpcEventBlock::isDone() {
  lock();
  std::uint32_t slot = currentSlot();
  bool done = slot == 0 || !(word(slot).load(std::memory_order_acquire) & pendingBit);
  const std::uint32_t owner = done ? self : word(ownerWord(slot)).load(std::memory_order_relaxed);
  unlock();
  if (owner == self) return done;
  // The clock is read without a system call; the owner is asked about
  // only every few milliseconds, however fast the queries come.
  const std::int64_t now = steadyNanoseconds();
  if (now - ownerAsked.load(std::memory_order_relaxed) < ownerAskInterval) return done;
  ownerAsked.store(now, std::memory_order_relaxed);
  if (hasEnded(owner)) throw ApiError(cudaErrorOperatingSystem, "%s", exporterEndedText);
  return done;
}

} // namespace quorvane
