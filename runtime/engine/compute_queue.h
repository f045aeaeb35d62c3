// A compute queue: one HSA AQL queue of a device, written by the scheduler.
#pragma once

#include <cstdint>
#include <span>

#include <quorvane/export.h>

#include "engine/completion_ticks.h"
#include "engine/event_reference_queue.h"
#include "engine/node_payload.h"
#include "engine/queue_target.h"
#include "hsa/amd_queue.h"
#include "hsa/status.h"

namespace quorvane {
class Device;
}

namespace quorvane::Graph {

/// Writes barrier-AND and kernel-dispatch packets into its AQL ring and holds
/// the events whose signals those packets use. Only a scheduler cycle calls
/// the packet operations and `publish` (under its cycle lock); none of them
/// locks.
///
/// Dependency signals of other queues collect in a pending barrier and are
/// written five to a packet, or with the next dispatch or completion.
/// Dependencies on this queue's own events are dropped: every packet the
/// queue writes carries the barrier bit, so earlier packets finish first.
class QUORVANE_EXPORT ComputeQueue : public EventReferenceQueue {
public:
  /// What an HSA queue error is handed to; it does not return. Until the
  /// fault report installs its own, errors are printed and the process ends.
  static constexpr QueueFamily queueFamily = QueueFamily::compute;

  using ErrorReporter = void (*)(hsa_status_t status, hsa_queue_t* source, ComputeQueue* queue);
  static void setErrorReporter(ErrorReporter reporter) noexcept;

  /// Creates the AQL queue on `target.agent`: min(maximum, max(minimum, 256))
  /// packets. Code 3 when the size queries or the creation fail.
  explicit ComputeQueue(const QueueTarget& target);
  /// Destroys the AQL queue (ignoring its status); held events go with the base.
  ~ComputeQueue() override;

  /// The dependency waits of a barrier node, or of a dispatch (scopes 0, no
  /// output, no signals). Events produced by this queue are skipped and stay
  /// with the caller; the others move into the pending inputs, then the
  /// output event moves in as an output.
  void addBarrier(std::uint32_t acquireScope, std::uint32_t releaseScope, std::span<EventPtr> waitEvents,
                  EventPtr&& outputEvent, std::uint64_t waitSignal, std::uint64_t completionSignal);

  /// A dispatch node; the pending barrier is written first.
  void addKernelDispatch(const KernelNodeInfo& info, EventPtr&& outputEvent);

  /// Writes the pending signals, and the completion when given, as packets.
  void flushBarrier(std::uint64_t completionSignal);

  /// Before the first packet that completes a timed event, switches dispatch
  /// profiling on (once per queue, without waiting for earlier packets);
  /// once on, every completed event is marked timed.
  void enableProfilingFor(Event* event);

  /// Start and end, in ticks of the HSA system clock, of the packet that
  /// completed `event` (a timed event this queue completed), from the
  /// queue's dispatch profiling. Code 999 when HSA cannot tell.
  CompletionTicks readCompletionTicks(const Event& event) const;

  /// Makes every written packet visible to the packet processor: the write
  /// index and the doorbell, when they changed. Once per scheduler cycle.
  void publish();

  /// Packets written and not yet taken by the packet processor (unsigned
  /// 32-bit difference).
  std::uint32_t getFillLevel() const noexcept;
  std::uint64_t getWriteIndex() const noexcept { return writeIndex; }
  std::uint64_t getPublishedIndex() const noexcept { return publishedIndex; }
  bool isProfiling() const noexcept { return profilingEnabled != 0; }
  std::uint32_t getPendingSignalCount() const noexcept { return pendingCount; }

  Device* getDevice() const noexcept { return device; }
  hsa_agent_t getAgent() const noexcept { return agent; }
  hsa_queue_t* getHsaQueue() const noexcept { return queue; }

private:
  /// Reserves the next slot, publishing and waiting while the ring is full.
  void* reserveSlot();
  void writeBarrierPacket(std::uint16_t header, std::uint64_t completionSignal);
  void appendPendingSignal(std::uint64_t signal);
  std::uint64_t readReadIndex() const noexcept;
  amd_queue_t* amdQueue() const noexcept { return reinterpret_cast<amd_queue_t*>(queue); }
  static void publishFromList(void* self);

  Device* device;
  hsa_agent_t agent;
  hsa_queue_t* queue = nullptr;
  std::uint64_t writeIndex = 0;
  std::uint64_t publishedIndex = 0;
  std::uint8_t profilingEnabled = 0;
  /// Fence scopes still owed by the pending barrier (signed: max() compares
  /// them as the packet fields do).
  std::int32_t pendingAcquireScope = 0;
  std::int32_t pendingReleaseScope = 0;
  /// A dispatch released below system scope, and no packet released at
  /// system scope after it: its writes may still sit in the GPU's caches.
  /// The host or another agent (an SDMA engine, a peer) may wait for any
  /// signal a packet completes and then read them, so the next packet that
  /// completes a signal releases at system scope.
  bool unreleasedWrites = false;
  std::uint64_t pendingSignals[5] = {};
  std::uint32_t pendingCount = 0;
  /// In the list of queues with unpublished packets.
  bool listedUnpublished = false;
};

} // namespace quorvane::Graph
