/*
 * Drives one HSA single-producer queue on an agent. reserveSlot writes packets into ring slots by
 * advancing a private write index, and the packet processor only sees them once publish stores
 * that index and rings the doorbell. Waits on other queues' events pile up as pending signals and
 * are folded into barrier-AND packets, five at a time. Requested fence scopes collect as pending
 * acquire and release scopes until the next barrier that completes a signal, or the next dispatch,
 * applies them. Queue errors go to one process-wide reporter, which by default prints and aborts.
 */
#include "engine/compute_queue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "code/registered_symbols.h"
#include "foundation/platform_status.h"
#include "foundation/race_annotations.h"
#include "engine/aql_packets.h"
#include "engine/queue_wait.h"
#include "engine/unpublished_queues.h"
#include "hsa/amd_signal.h"
#include "hsa/profiling.h"

namespace quorvane::Graph {
namespace {

constexpr std::int32_t systemScope = HSA_FENCE_SCOPE_SYSTEM;

// Used whenever no reporter is installed; setErrorReporter with null also falls back to it.
void defaultErrorReporter(hsa_status_t status, hsa_queue_t* source, ComputeQueue*) {
  std::fprintf(stderr, "HSA queue %p failed: %s\n", static_cast<void*>(source), hsaStatusText(status));
  std::abort();
}

// Shared by every queue. HSA passes the queue's user data, which the constructor sets to the
// ComputeQueue itself, so the reporter learns which queue failed.
std::atomic<ComputeQueue::ErrorReporter> errorReporter{defaultErrorReporter};

void onQueueError(hsa_status_t status, hsa_queue_t* source, void* data) {
  errorReporter.load()(status, source, static_cast<ComputeQueue*>(data));
}

} // namespace

void ComputeQueue::setErrorReporter(ErrorReporter reporter) noexcept {
  errorReporter.store(reporter ? reporter : defaultErrorReporter);
}

ComputeQueue::ComputeQueue(const QueueTarget& target)
    : EventReferenceQueue(queueFamily), device(target.device), agent(target.agent) {
  std::uint32_t minimum = 0, maximum = 0;
  checkHsa(hsa_agent_get_info(agent, HSA_AGENT_INFO_QUEUE_MIN_SIZE, &minimum), cudaErrorInitializationError,
           "Could not get HSA agent minimum queue size");
  checkHsa(hsa_agent_get_info(agent, HSA_AGENT_INFO_QUEUE_MAX_SIZE, &maximum), cudaErrorInitializationError,
           "Could not get HSA agent maximum queue size");
  // Asks for 256 slots, raised to the agent's minimum and capped at its maximum. With a minimum of
  // 64 and a maximum of 131072, the queue gets 256. The masking in reserveSlot relies on HSA queue
  // sizes being powers of two.
  std::uint32_t size = std::min(maximum, std::max<std::uint32_t>(minimum, 256));
  checkHsa(hsa_queue_create(agent, size, HSA_QUEUE_TYPE_SINGLE, onQueueError, this, UINT32_MAX, UINT32_MAX, &queue),
           cudaErrorInitializationError, "Could not create HSA queue");
}

ComputeQueue::~ComputeQueue() {
  // Leaves the unpublished list before the queue is destroyed, so publishAll cannot reach a dead
  // queue.
  UnpublishedQueues::forget(this, listedUnpublished);
  hsa_queue_destroy(queue);
}

std::uint64_t ComputeQueue::readReadIndex() const noexcept {
  std::uint64_t index = __atomic_load_n(&amdQueue()->read_dispatch_id, __ATOMIC_ACQUIRE);
  QUORVANE_HAPPENS_AFTER(&amdQueue()->read_dispatch_id);
  return index;
}

std::uint32_t ComputeQueue::getFillLevel() const noexcept {
  // writeIndex also counts packets that are written but not yet published, so those count as
  // filled.
  return static_cast<std::uint32_t>(writeIndex - readReadIndex());
}

void ComputeQueue::publish() {
  UnpublishedQueues::leave(this, listedUnpublished);
  // No packets since the last publish means no index store and no doorbell.
  if (writeIndex == publishedIndex) return;
  publishedIndex = writeIndex;
  QUORVANE_HAPPENS_BEFORE(&amdQueue()->write_dispatch_id);
  // The index is stored with release order before the doorbell rings. The doorbell takes the last
  // packet's index: after packets 0 to 2, it gets 2.
  __atomic_store_n(&amdQueue()->write_dispatch_id, writeIndex, __ATOMIC_RELEASE);
  auto* doorbell = reinterpret_cast<amd_signal_t*>(queue->doorbell_signal.handle);
  __atomic_store_n(doorbell->hardware_doorbell_ptr, writeIndex - 1, __ATOMIC_RELEASE);
}

CompletionTicks ComputeQueue::readCompletionTicks(const Event& event) const {
  hsa_amd_profiling_dispatch_time_t time{};
  checkHsa(hsa_amd_profiling_get_dispatch_time(agent, event.signal, &time), cudaErrorUnknown,
           "Could not get completion signal profiling dispatch time.");
  return {time.start, time.end};
}

void ComputeQueue::publishFromList(void* self) { static_cast<ComputeQueue*>(self)->publish(); }

void* ComputeQueue::reserveSlot() {
  const std::uint64_t size = queue->size;
  // The ring is full when the write index is a whole size ahead of the read index. With size 256,
  // read 100 and write 356, slot 356 & 255 = 100 is still unread.
  if (writeIndex >= readReadIndex() + size) {
    // The packet processor can only free slots by running what is already
    // written, which may wait for other queues' unpublished work.
    publish();
    UnpublishedQueues::publishAll();
    waitForEngine([&] { return writeIndex < readReadIndex() + size; });
  }
  // The ring position is the write index modulo size: index 300 of 256 slots lands in slot 44, at
  // byte 44 × 64.
  void* slot = static_cast<unsigned char*>(queue->base_address) + aql::packetBytes * (writeIndex & (size - 1));
  ++writeIndex;
  // Listing the queue lets another queue that is waiting for room publish this one through
  // publishAll.
  UnpublishedQueues::enter(this, publishFromList, listedUnpublished);
  return slot;
}

void ComputeQueue::writeBarrierPacket(std::uint16_t header, std::uint64_t completionSignal) {
  aql::writeBarrier(reserveSlot(), header, std::span<const std::uint64_t>(pendingSignals, pendingCount),
                    completionSignal);
}

void ComputeQueue::appendPendingSignal(std::uint64_t signal) {
  // A sixth signal pushes the first five into a plain barrier with no completion signal. Later
  // packets carry the barrier bit, so they still start only after it.
  if (pendingCount == aql::barrierSignalCount) {
    writeBarrierPacket(aql::plainBarrierHeader, 0);
    pendingCount = 0;
  }
  pendingSignals[pendingCount++] = signal;
}

void ComputeQueue::addBarrier(std::uint32_t acquireScope, std::uint32_t releaseScope,
                              std::span<EventPtr> waitEvents, EventPtr&& outputEvent, std::uint64_t waitSignal,
                              std::uint64_t completionSignal) {
  // What may fail comes before the first change: a barrier that throws
  // leaves no signal of the caller's events pending here (the caller drops
  // those events, and their signals go back to the pool).
  if (outputEvent) enableProfilingFor(outputEvent.get());
  // Signals of events this queue produced itself are skipped, since the barrier bit already orders
  // work on the same queue.
  for (const EventPtr& event : waitEvents)
    if (event->producer.load(std::memory_order_relaxed) != this) appendPendingSignal(event->signal.handle);
  if (waitSignal != 0) appendPendingSignal(waitSignal);
  // Scopes only grow until a completing barrier or a dispatch consumes them, so the widest request
  // wins.
  pendingAcquireScope = std::max(pendingAcquireScope, static_cast<std::int32_t>(acquireScope));
  pendingReleaseScope = std::max(pendingReleaseScope, static_cast<std::int32_t>(releaseScope));
  if (outputEvent) {
    flushBarrier(outputEvent->signal.handle);
    outputEvent->producer.store(this);
  }
  // An output event's flush has already cleared the pending signals, so this second completion
  // gets a barrier of its own.
  if (completionSignal != 0) flushBarrier(completionSignal);
  for (EventPtr& event : waitEvents)
    if (event->producer.load(std::memory_order_relaxed) != this) add(std::move(event), false);
  if (outputEvent) add(std::move(outputEvent), true);
}

void ComputeQueue::flushBarrier(std::uint64_t completionSignal) {
  // With no completion signal and no pending dependencies, nothing is written.
  if (completionSignal == 0 && pendingCount == 0) return;
  // A dispatch that left its writes unreleased forces a system release onto the first packet that
  // completes a signal.
  if (completionSignal != 0 && unreleasedWrites) {
    pendingReleaseScope = systemScope;
    unreleasedWrites = false;
  }
  if (pendingCount != 0) {
    // mergedCompletionHeader carries only a release scope, so signals and completion share one
    // packet only when no acquire is pending.
    if (completionSignal != 0 && pendingAcquireScope == 0) {
      writeBarrierPacket(aql::mergedCompletionHeader(static_cast<std::uint32_t>(pendingReleaseScope)),
                         completionSignal);
      pendingReleaseScope = 0;
      pendingCount = 0;
      return;
    }
    // Otherwise the signals go into a plain barrier, and the fences and completion follow in a
    // separate barrier. For example, three signals with a system acquire pending give the plain
    // barrier, then a fenced completion.
    writeBarrierPacket(aql::plainBarrierHeader, 0);
    pendingCount = 0;
    if (completionSignal == 0) return;
  }
  aql::writeBarrier(reserveSlot(),
                    aql::fencedCompletionHeader(static_cast<std::uint32_t>(pendingAcquireScope),
                                                static_cast<std::uint32_t>(pendingReleaseScope)),
                    {}, completionSignal);
  pendingAcquireScope = 0;
  pendingReleaseScope = 0;
}

void ComputeQueue::addKernelDispatch(const KernelNodeInfo& info, EventPtr&& outputEvent) {
  // A dispatch packet has no dependency slots, so any pending signals are flushed ahead of it in
  // their own barrier.
  if (pendingCount != 0) {
    writeBarrierPacket(aql::plainBarrierHeader, 0);
    pendingCount = 0;
  }
  std::int32_t acquire = std::max(static_cast<std::int32_t>(info.acquireScope), pendingAcquireScope);
  std::int32_t release = std::max(static_cast<std::int32_t>(info.releaseScope), pendingReleaseScope);
  pendingAcquireScope = 0;
  pendingReleaseScope = 0;
  // A dispatch whose completion others may wait for releases its writes
  // (and the queue's earlier ones) at system scope; one without may leave
  // them to the next packet that completes a signal.
  if (outputEvent) release = std::max(release, systemScope);
  // Remembered so that the next barrier completing a signal adds the system release this dispatch
  // skipped.
  unreleasedWrites = release < systemScope;
  std::uint64_t completion = 0;
  if (outputEvent) {
    completion = outputEvent->signal.handle;
    outputEvent->producer.store(this);
    enableProfilingFor(outputEvent.get());
  }

  hsa_kernel_dispatch_packet_t packet{};
  packet.header = aql::dispatchHeader(static_cast<std::uint32_t>(acquire), static_cast<std::uint32_t>(release));
  packet.setup = aql::dispatchDimensions(info.blockY, info.blockZ, info.gridY, info.gridZ);
  packet.workgroup_size_x = static_cast<std::uint16_t>(info.blockX);
  packet.workgroup_size_y = static_cast<std::uint16_t>(info.blockY);
  packet.workgroup_size_z = static_cast<std::uint16_t>(info.blockZ);
  // HSA grid sizes count work-items while gridX counts blocks: gridX 10 with blockX 64 gives 640.
  packet.grid_size_x = info.gridX * info.blockX;
  packet.grid_size_y = info.gridY * info.blockY;
  packet.grid_size_z = info.gridZ * info.blockZ;
  // Without a kernel, the packet keeps zero for its kernel object and segment sizes.
  if (const DeviceKernel* kernel = info.kernel) {
    const KernelResourceUsage& usage = kernel->descriptor->usage;
    packet.private_segment_size = static_cast<std::uint32_t>(usage.privateSegmentSize);
    // Group memory is the kernel's static size plus the launch's dynamic bytes, raised to the
    // kernel's stated minimum when there is one.
    std::uint32_t group = static_cast<std::uint32_t>(usage.groupSegmentSize) + info.dynamicSharedBytes;
    std::uint32_t minimumGroup = kernel->info ? kernel->info->minimumGroupSegmentSize() : 0;
    packet.group_segment_size = std::max(group, minimumGroup);
    packet.kernel_object = kernel->descriptor->address;
  }
  packet.kernarg_address = reinterpret_cast<void*>(info.kernelArgs);
  packet.completion_signal.handle = completion;
  // The header is stored last, with release order, so the processor never starts a half-written
  // packet.
  aql::storePacket(reserveSlot(), &packet);
  if (outputEvent) add(std::move(outputEvent), true);
}

void ComputeQueue::enableProfilingFor(Event* event) {
  if (event == nullptr) return;
  // Once profiling is on, every later output event is marked timed, because the processor now
  // times all packets.
  if (profilingEnabled) {
    event->flags.fetch_or(Event::timingFlag);
    return;
  }
  // Untimed events never switch profiling on, so queues whose events are untimed never enable it.
  if (!event->isTimed()) return;
  checkHsa(hsa_amd_profiling_set_profiler_enabled(queue, 1), cudaErrorInitializationError,
           "Could not enable HSA queue profiling.");
  // No wait for the queue to drain: an earlier packet may wait for work the
  // scheduler places later, so waiting here could last for ever. The packet
  // processor reads the switch as it starts each packet, and every packet
  // from here on is published after the switch; packets already running
  // stay untimed, and none of their events is marked timed.
  profilingEnabled = 1;
}

} // namespace quorvane::Graph
