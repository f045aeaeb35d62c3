#include "engine/dma_queue.h"

#include <cstdio>
#include <cstring>

#include "foundation/platform_status.h"
#include "foundation/race_annotations.h"
#include "engine/background_failure.h"
#include "engine/dma_ring_memory.h"
#include "engine/queue_wait.h"
#include "engine/sdma_packets.h"
#include "engine/unpublished_queues.h"
#include "hsa/amd_signal.h"
#include "hsa/profiling.h"

namespace quorvane::Graph {
namespace {

std::uint32_t minimumDwordsPerDoorbellFor(const IsaGeneration& isa) { return isa.hasFirstGfx9Sdma() ? 64 : 0; }

/// The profiling words of the signal's AMD record.
constexpr std::uint64_t signalStartOffset = 32;
constexpr std::uint64_t signalEndOffset = 40;

std::uint64_t valueAddress(const Event& event) { return reinterpret_cast<std::uint64_t>(event.value); }

} // namespace

DmaQueue::DmaQueue(const QueueTarget& target)
    : EventReferenceQueue(queueFamily), device(target.device), agent(target.agent), gfx9(target.isa.major == 9), gcr(target.isa.major > 9), gfx12(target.isa.major > 11),
      gfx10Tiling(target.isa.major > 9), minimumDwordsPerDoorbell(minimumDwordsPerDoorbellFor(target.isa)),
      ringMemory(target.ringMemory) {
  if (!ringMemory) {
    ownRingMemory = std::make_unique<KmtDmaRingMemory>(target.kmtNode);
    ringMemory = ownRingMemory.get();
  }
  ring = static_cast<std::uint32_t*>(ringMemory->allocate(ringBytes));
  std::memset(ring, 0, ringBytes);
  HsaQueueResource resource{};
  HSAKMT_STATUS status = hsaKmtCreateQueue(target.kmtNode, HSA_QUEUE_SDMA, 100, HSA_QUEUE_PRIORITY_NORMAL, ring,
                                           ringBytes, nullptr, &resource);
  if (status != HSAKMT_STATUS_SUCCESS) {
    ringMemory->free(ring, ringBytes);
    throwHsaKmtError(status, cudaErrorInitializationError, "Could not create HSAMKT SDMA queue.");
  }
  queueId = resource.QueueId;
  doorbell = resource.Queue_DoorBell_aql;
  writePointer = resource.Queue_write_ptr_aql;
  readPointer = resource.Queue_read_ptr_aql;
  errorReason = resource.ErrorReason;
}

DmaQueue::~DmaQueue() {
  UnpublishedQueues::forget(this, listedUnpublished);
  if (hsaKmtDestroyQueue(queueId) == HSAKMT_STATUS_SUCCESS) ringMemory->free(ring, ringBytes);
}

std::uint64_t DmaQueue::readPointerBytes() const noexcept {
  std::uint64_t bytes = __atomic_load_n(readPointer, __ATOMIC_ACQUIRE);
  QUORVANE_HAPPENS_AFTER(readPointer);
  return bytes;
}

std::uint64_t DmaQueue::getPublishedBytes() const noexcept { return __atomic_load_n(writePointer, __ATOMIC_RELAXED); }

void DmaQueue::storeWritePointer(std::uint64_t dwordIndex) noexcept {
  __atomic_store_n(writePointer, dwordIndex * 4, __ATOMIC_RELEASE);
  QUORVANE_HAPPENS_BEFORE(doorbell);
  __atomic_store_n(doorbell, dwordIndex * 4, __ATOMIC_RELEASE);
}

Failure DmaQueue::getStopFailure() noexcept {
  if (!hasStopped()) return nullptr;
  std::call_once(stopOnce, [this] {
    char message[96];
    std::snprintf(message, sizeof message, "SDMA queue stopped by its engine (error reason %lld).",
                  static_cast<long long>(__atomic_load_n(errorReason, __ATOMIC_ACQUIRE)));
    stopFailure = makeFailure(cudaErrorUnknown, message);
    reportFailure("dmaQueue", *stopFailure);
  });
  return stopFailure;
}

void DmaQueue::throwIfStopped() {
  if (hasStopped()) throw *getStopFailure();
}

bool DmaQueue::holdWhileStopped(std::span<EventPtr> waitEvents, EventPtr& outputEvent) {
  if (!hasStopped()) return false;
  // Nothing is written: the events are held as a packet's would be, and
  // the scheduler fails the output once the work it follows has ended.
  for (EventPtr& event : waitEvents)
    add(std::move(event), false);
  if (outputEvent) {
    outputEvent->producer.store(this);
    add(std::move(outputEvent), true);
  }
  return true;
}

void DmaQueue::waitForSpace(std::uint64_t target) {
  auto fits = [&] { return readPointerBytes() + ringLimitBytes >= target * 4; };
  if (fits()) return;
  // The engine frees space only by running what it was told about, and it
  // may be polling for work that other queues wrote in this cycle. This
  // queue publishes itself by the minimum-per-doorbell rule only (padding now
  // would move the write index under a reservation in progress); what stays
  // unpublished here lies far beyond the space waited for.
  UnpublishedQueues::leave(this, listedUnpublished);
  std::uint64_t unpublished = writeIndex - getPublishedBytes() / 4;
  if (unpublished != 0 && unpublished >= minimumDwordsPerDoorbell) {
    storeWritePointer(writeIndex);
    unpublished = 0;
  }
  UnpublishedQueues::publishAll();
  if (unpublished != 0) UnpublishedQueues::enter(this, publishFromList, listedUnpublished);
  // A stopped engine frees no space: give up instead of waiting forever.
  waitForEngine([&] { return fits() || hasStopped(); });
  if (!fits()) throwIfStopped();
}

std::uint32_t* DmaQueue::reserve(std::uint32_t dwords) {
  std::uint64_t start = writeIndex;
  std::uint64_t end = start + minimumDwordsPerDoorbell + dwords;
  if (end / ringDwords > start / ringDwords) {
    // No packet wraps: the tail is skipped with a NOP that reaches the next
    // 16384-dword boundary and zero dwords (one-dword NOPs) after it.
    std::uint64_t wrapped = end - end % ringDwords;
    waitForSpace(wrapped);
    std::uint64_t slot = start % ringDwords;
    std::memset(ring + slot, 0, (ringDwords - slot) * 4);
    ring[slot] = ~static_cast<std::uint32_t>(start) << sdma::nopHeaderCountShift;
    start = writeIndex = wrapped;
    storeWritePointer(start);
  }
  waitForSpace(start + dwords);
  writeIndex = start + dwords;
  UnpublishedQueues::enter(this, publishFromList, listedUnpublished);
  return ring + start % ringDwords;
}

void DmaQueue::publish() {
  UnpublishedQueues::leave(this, listedUnpublished);
  std::uint64_t unpublished = writeIndex - getPublishedBytes() / 4;
  if (unpublished == 0) return;
  if (unpublished < minimumDwordsPerDoorbell) {
    // Every reservation kept this much room before the ring's end.
    std::uint64_t padding = minimumDwordsPerDoorbell - unpublished;
    waitForSpace(writeIndex + padding);
    std::uint32_t* p = ring + writeIndex % ringDwords;
    std::memset(p, 0, padding * 4);
    p[0] = sdma::nopHeader(static_cast<std::uint32_t>(padding - 1));
    writeIndex += padding;
  }
  storeWritePointer(writeIndex);
  UnpublishedQueues::leave(this, listedUnpublished);
}

CompletionTicks DmaQueue::readCompletionTicks(const Event& event) const {
  const auto* record = reinterpret_cast<const amd_signal_t*>(event.signal.handle);
  CompletionTicks ticks;
  checkHsa(hsa_amd_profiling_convert_tick_to_system_domain(agent, record->start_ts, &ticks.start), cudaErrorUnknown,
           "Could not convert profiling copy start time.");
  checkHsa(hsa_amd_profiling_convert_tick_to_system_domain(agent, record->end_ts, &ticks.end), cudaErrorUnknown,
           "Could not convert profiling copy end time.");
  return ticks;
}

void DmaQueue::publishFromList(void* self) { static_cast<DmaQueue*>(self)->publish(); }

void DmaQueue::beginCommand(std::span<EventPtr> waitEvents, Event* outputEvent) {
  // Events of this queue are polled too: the engine runs packets in order,
  // but a poll costs little and keeps the rule simple.
  for (EventPtr& event : waitEvents) {
    sdma::writePollEvent(reserve(sdma::pollDwords), valueAddress(*event));
    add(std::move(event), false);
  }
  if (outputEvent && outputEvent->isTimed())
    sdma::writeTimestamp(reserve(sdma::timestampDwords), outputEvent->signal.handle + signalStartOffset);
  if (gfx9) std::memcpy(reserve(sdma::pollDwords), sdma::gfx9Poll, sizeof sdma::gfx9Poll);
  if (gcr) std::memcpy(reserve(sdma::gcrDwords), sdma::gcrStart, sizeof sdma::gcrStart);
}

void DmaQueue::endCommand(EventPtr&& outputEvent) {
  if (outputEvent) outputEvent->producer.store(this);
  if (gcr) std::memcpy(reserve(sdma::gcrDwords), sdma::gcrEnd, sizeof sdma::gcrEnd);
  if (!outputEvent) return;
  if (outputEvent->isTimed())
    sdma::writeTimestamp(reserve(sdma::timestampDwords), outputEvent->signal.handle + signalEndOffset);
  sdma::writeAtomicDecrement(reserve(sdma::atomicDwords), valueAddress(*outputEvent));
  add(std::move(outputEvent), true);
}

void DmaQueue::addCopy(const CopyNodeInfo& info, std::span<EventPtr> waitEvents, EventPtr&& outputEvent) {
  if (holdWhileStopped(waitEvents, outputEvent)) return;
  beginCommand(waitEvents, outputEvent.get());
  if (info.swizzleMode != 0)
    copyTiled(info);
  else if (info.height == 1 && info.depth == 1)
    copyLinear(info.destination, info.source, info.width);
  else
    copyStrided(info);
  endCommand(std::move(outputEvent));
}

void DmaQueue::addFill(const FillNodeInfo& info, std::span<EventPtr> waitEvents, EventPtr&& outputEvent) {
  if (holdWhileStopped(waitEvents, outputEvent)) return;
  beginCommand(waitEvents, outputEvent.get());
  fillConstant(info.destination, info.value, info.size);
  endCommand(std::move(outputEvent));
}

} // namespace quorvane::Graph
