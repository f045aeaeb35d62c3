#include "engine/argument_pools.h"

#include <sched.h>

#include "foundation/write_prefetch.h"
#include "engine/event_block.h"
#include "engine/scheduler.h"
#include "memory/memory_allocator.h"

namespace quorvane {
namespace {

/// The slot that creates the pool's next guard; any slot before the last
/// would do.
constexpr std::uint32_t guardCreationSlot = 3;

/// The next slot's first lines, where small records and their hidden blocks
/// lie, were last read by the device (its dispatch a round ago): they are
/// asked for now, so that writing the next record does not stall on them.
void prefetchSlot(std::uint64_t record) noexcept {
  const auto* bytes = reinterpret_cast<const char*>(record);
  prefetchForWrite(bytes);
  prefetchForWrite(bytes + 64);
}

} // namespace

ArgumentBuffer allocateDedicatedArguments(MemoryAllocator& allocator, std::uint64_t size) {
  std::uint64_t address = allocator.allocate(size, 1);
  ArgumentBuffer buffer;
  try {
    buffer.dedicated = std::shared_ptr<void>(reinterpret_cast<void*>(address),
                                             [&allocator, size](void* record) {
                                               allocator.free(reinterpret_cast<std::uint64_t>(record), size);
                                             });
  } catch (...) {
    allocator.free(address, size);
    throw;
  }
  buffer.record = address;
  return buffer;
}

Stream::ArgumentPools::ArgumentPools(MemoryAllocator& allocator, Graph::Scheduler& scheduler)
    : allocator(&allocator), scheduler(&scheduler) {
  // What the launches these pools let be in flight hold is created now
  // rather than on some launch, whenever the scheduler lags further behind
  // than before: a node each, and as many more completed ones it has yet to
  // release; a guard per pool and round, twice over.
  scheduler.nodePool.reserveFree(2 * std::uint64_t{slotPoolCount} * slotsPerPool);
  scheduler.eventPool.reserveFree(2 * (slotPoolCount + largePoolCount));
  area = allocator.allocate(areaSize, 1);
  for (std::uint32_t index = 0; index < slotPoolCount; ++index)
    slotPools[index].base = area + std::uint64_t{index} * slotsPerPool * argumentSlotSize;
}

Stream::ArgumentPools::~ArgumentPools() {
  for (LargePool& pool : largePools) {
    if (pool.address) allocator->free(pool.address, pool.size);
    pool.guard.reset();
  }
  for (SlotPool& pool : slotPools) pool.guard.reset();
  allocator->free(area, areaSize);
}

ArgumentBuffer Stream::ArgumentPools::take(std::uint32_t total) {
  if (total <= argumentSlotSize) return takeSlot();
  std::uint64_t launch = largeCounter.fetch_add(1, std::memory_order_relaxed);
  return takeLarge(largePools[launch & 3], total);
}

ArgumentBuffer Stream::ArgumentPools::takeSlot() {
  std::unique_lock<ByteSpinLock> lock(slotLock);
  SlotPool& pool = slotPools[(slotLaunchCounter++ / slotsPerPool) % slotPoolCount];
  while (pool.nextSlot == slotsPerPool) {
    if (pool.guard->isDone()) {
      // The guard's dispatch can complete before the work that carries it
      // has counted itself in; starting over before that count arrives would
      // let it land in the next round.
      while (__atomic_load_n(&pool.ticketCounter, __ATOMIC_ACQUIRE) < slotsPerPool) sched_yield();
      pool.nextSlot = 0;
      __atomic_store_n(&pool.ticketCounter, 0, __ATOMIC_RELEASE);
      pool.guard.reset();
      break;
    }
    Graph::EventPtr guard = pool.guard;
    lock.unlock();
    // The pool's 128 kernels are still ahead: block soon, leaving the CPU to
    // the threads that launch and complete them.
    Graph::blockOnEvent(*guard);
    lock.lock();
  }
  std::uint32_t slot = pool.nextSlot++;
  if (slot == guardCreationSlot) pool.guard = scheduler->getArmedEvent();
  ArgumentBuffer buffer;
  buffer.record = pool.base + std::uint64_t{slot} * argumentSlotSize;
  buffer.ticketCounter = &pool.ticketCounter;
  if (slot + 1 < slotsPerPool) prefetchSlot(buffer.record + argumentSlotSize);
  if (slot == slotsPerPool - 1) {
    buffer.guard = pool.guard;
    buffer.ticket = slotsPerPool - 1;
  }
  return buffer;
}

ArgumentBuffer Stream::ArgumentPools::takeLarge(LargePool& pool, std::uint32_t total) {
  std::unique_lock<std::mutex> lock(pool.mutex);
  while (pool.guard && !pool.guard->isDone()) {
    Graph::EventPtr guard = pool.guard;
    lock.unlock();
    guard->wait();
    lock.lock();
  }
  pool.guard = scheduler->getArmedEvent();
  ArgumentBuffer buffer;
  buffer.guard = pool.guard;
  buffer.ticketCounter = &pool.ticketCounter;
  if (total > pool.size) {
    // The guard installed above keeps the next user of this pool out until
    // this launch's kernel is done, so the buffer can change hands here.
    std::uint64_t size = std::max<std::uint64_t>(total, largeMinimum);
    std::uint64_t address;
    try {
      address = allocator->allocate(size, 1);
    } catch (...) {
      // Nothing uses the pool now: the next user may go on with the old buffer.
      pool.guard->completeOnHost();
      throw;
    }
    if (pool.address) allocator->free(pool.address, pool.size);
    pool.address = address;
    pool.size = size;
  }
  buffer.record = pool.address;
  return buffer;
}

} // namespace quorvane
