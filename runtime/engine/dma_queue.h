// An SDMA queue: one user-mode SDMA ring of a device, written by the
// scheduler.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include <quorvane/export.h>

#include "engine/completion_ticks.h"
#include "engine/event_reference_queue.h"
#include "engine/node_payload.h"
#include "engine/queue_target.h"
#include "hsakmt/queue.h"

namespace quorvane {
class Device;
}

namespace quorvane::Graph {

/// Turns copy and fill nodes into SDMA packets in a 2 MiB ring the runtime
/// allocates: polls of the dependencies, optional timestamps, cache
/// maintenance on gfx10 and later, the transfer, and an atomic decrement of
/// the completion event. Only a scheduler cycle writes (under its cycle lock);
/// nothing here locks.
class QUORVANE_EXPORT DmaQueue : public EventReferenceQueue {
public:
  static constexpr QueueFamily queueFamily = QueueFamily::dma;
  static constexpr std::uint64_t ringBytes = 0x200000;
  static constexpr std::uint64_t ringDwords = ringBytes / 4;
  /// The writer's end never passes the read pointer plus this many bytes.
  static constexpr std::uint64_t ringLimitBytes = ringBytes - 56;

  /// Allocates and zeroes the ring and creates the HSAKMT queue on
  /// `target.kmtNode`. Code 3 "Could not create HSAMKT SDMA queue." with the
  /// HSAKMT status (the ring is returned first).
  explicit DmaQueue(const QueueTarget& target);
  /// Destroys the HSAKMT queue, then returns the ring. Should the destruction
  /// fail, the engine may still read the ring, so the ring is kept.
  ~DmaQueue() override;

  /// Once the engine has stopped, both write nothing more to a ring nobody
  /// reads: they hold the events as a packet would, and the scheduler fails
  /// the output with the stop failure in queue order (`failPending`).
  void addCopy(const CopyNodeInfo& info, std::span<EventPtr> waitEvents, EventPtr&& outputEvent);
  void addFill(const FillNodeInfo& info, std::span<EventPtr> waitEvents, EventPtr&& outputEvent);

  /// Start and end, in ticks of the HSA system clock, of the command that
  /// completed `event` (a timed event this queue completed): the TIMESTAMP
  /// packets' words in the signal's AMD record, converted from GPU ticks.
  /// Code 999 when a conversion fails.
  CompletionTicks readCompletionTicks(const Event& event) const;

  /// True once the engine has stopped on a fault: the queue resource's error
  /// reason is no longer 0.
  bool hasStopped() const noexcept { return errorReason && __atomic_load_n(errorReason, __ATOMIC_ACQUIRE) != 0; }
  /// Code 999 "SDMA queue stopped by its engine (error reason %lld)." once
  /// stopped, logged by the first call that sees it.
  Failure getStopFailure() noexcept override;

  /// Set by a scheduler cycle once it watches this queue for a stop.
  bool watched = false;
  /// Set by a scheduler cycle once it asked for a queue to take this stopped
  /// one's place: asked once, whatever the answer.
  bool replacementAsked = false;

  /// Rings the doorbell for everything written (padded to the minimum per
  /// doorbell). Once per scheduler cycle.
  void publish();

  /// Dwords written since creation; the ring slot is this modulo ringDwords.
  std::uint64_t getWriteIndex() const noexcept { return writeIndex; }
  /// What the engine was last told, in bytes.
  std::uint64_t getPublishedBytes() const noexcept;
  std::uint32_t getMinimumDwordsPerDoorbell() const noexcept { return minimumDwordsPerDoorbell; }
  const std::uint32_t* getRing() const noexcept { return ring; }
  Device* getDevice() const noexcept { return device; }
  hsa_agent_t getAgent() const noexcept { return agent; }
  bool hasGcr() const noexcept { return gcr != 0; }

  // The packet steps, public for the tests of their encodings.
  void beginCommand(std::span<EventPtr> waitEvents, Event* outputEvent);
  void endCommand(EventPtr&& outputEvent);
  void copyLinear(std::uint64_t destination, std::uint64_t source, std::uint64_t size);
  void copyTiled(const CopyNodeInfo& info);
  void copyStrided(const CopyNodeInfo& info);
  void fillConstant(std::uint64_t destination, std::uint32_t value, std::uint64_t size);
  /// Room for a packet of `dwords`; returns where to write it.
  std::uint32_t* reserve(std::uint32_t dwords);
  /// Returns once the engine has read far enough for the writer to end at
  /// dword `target`.
  void waitForSpace(std::uint64_t target);

  /// The bytes the engine has taken from the ring (and logged, on the
  /// simulated platform).
  std::uint64_t readPointerBytes() const noexcept;

private:
  void storeWritePointer(std::uint64_t dwordIndex) noexcept;
  static void publishFromList(void* self);
  void throwIfStopped();
  /// True, with the events held and nothing written, once stopped.
  bool holdWhileStopped(std::span<EventPtr> waitEvents, EventPtr& outputEvent);

  Device* device;
  /// The GPU's agent, for converting the engine's timestamps.
  hsa_agent_t agent;
  std::uint8_t gfx9;
  std::uint8_t gcr;
  std::uint8_t gfx12;
  std::uint8_t gfx10Tiling;
  /// 64 on gfx900, gfx902, gfx904 and gfx90c, whose engines must never be
  /// rung with fewer new dwords; else 0.
  std::uint32_t minimumDwordsPerDoorbell;
  std::uint32_t* ring = nullptr;
  DmaRingMemory* ringMemory;
  /// The ring source used when the target named none.
  std::unique_ptr<DmaRingMemory> ownRingMemory;
  HSA_QUEUEID queueId = 0;
  volatile std::uint64_t* doorbell = nullptr;
  volatile std::uint64_t* writePointer = nullptr;
  volatile std::uint64_t* readPointer = nullptr;
  /// Non-zero once the engine stopped (HSAKMT's word for this queue).
  volatile std::int64_t* errorReason = nullptr;
  std::once_flag stopOnce;
  Failure stopFailure;
  std::uint64_t writeIndex = 0;
  /// In the list of queues with unpublished packets.
  bool listedUnpublished = false;
};

} // namespace quorvane::Graph
