// One AQL queue of a simulated GPU and its packet processor, which follows
// the rules of a GPU's command processor:
// - it takes packets only up to the last value written to the doorbell;
// - a kernel dispatch starts on one of a few worker threads without waiting
//   for earlier packets, unless its barrier bit is set; a packet with the
//   barrier bit waits until every earlier packet has completed;
// - barrier-AND and barrier-OR packets hold the processor until their
//   dependencies are met;
// - each packet's completion signal is stamped and decremented when that
//   packet completes; the read index passes a packet once it and every
//   earlier packet have completed, and only then is its slot INVALID again.
// qvsimSetAqlSerial makes the processor run one packet to its end before it
// takes the next; qvsimSetRandomDelays adds random pauses around packets.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "agent.h"
#include "dispatch_workers.h"
#include "hsa/amd_queue.h"
#include "hsa/aql_packet.h"
#include "random_delay.h"
#include "signal.h"

namespace qvsim::hsa {

class AqlQueue {
 public:
  AqlQueue(Agent& agent, uint32_t size, hsa_queue_type32_t type, hsa_queue_error_callback_t callback,
           void* callbackData);
  /// Stops the packet processor and waits for the dispatches running on its
  /// workers; packets not yet taken are dropped. Must not run on a worker.
  ~AqlQueue();
  AqlQueue(const AqlQueue&) = delete;
  AqlQueue& operator=(const AqlQueue&) = delete;

  /// The queue behind an hsa_queue_t handed out by this runtime, or null.
  static AqlQueue* fromHsaQueue(const hsa_queue_t* queue);

  hsa_queue_t* hsaQueue() { return &block_->amd.hsa_queue; }
  amd_queue_t& amdQueue() { return block_->amd; }
  Agent& agent() { return agent_; }

  void setProfiling(bool enabled);
  bool profiling() const;

  /// Makes the packet processor report `status` through the error callback at
  /// its next step and stop taking packets, as after a fault.
  void raiseErrorAsync(hsa_status_t status);

  /// Packets completed so far.
  uint64_t completedPackets() const { return completed_.load(std::memory_order_relaxed); }

 private:
  static constexpr uint64_t liveMagic = 0x55455551514d4953;  // "SIMQQUEU"
  /// Dispatches of one queue that may run at once.
  static constexpr unsigned maxConcurrentDispatches = 4;

  /// What the hsa_queue_t handle points at: AMD's queue layout first, then
  /// the way back to the owner.
  struct alignas(64) Block {
    amd_queue_t amd;
    uint64_t magic;
    AqlQueue* owner;
  };

  void run();
  /// Takes the packet at the next id; false when a wait was interrupted or
  /// the packet raised an error.
  bool takePacket(uint8_t* slot, uint16_t header);
  /// The packet after `id` is rung and has the barrier bit: it cannot start
  /// before packet `id` has completed.
  bool nextPacketWaits(uint64_t id);
  /// Blocks until every packet before `id` has completed; false when
  /// interrupted by a stop or an error.
  bool waitForEarlierPackets(uint64_t id);
  bool runBarrier(uint64_t id, const hsa_barrier_and_packet_t& packet, bool orPacket);
  bool waitBarrierAnd(const hsa_barrier_and_packet_t& packet);
  bool waitBarrierOr(const hsa_barrier_and_packet_t& packet);
  /// Runs a dispatch to its completion on the calling thread (a worker, or
  /// the processor in serial order); faults go to reportFault.
  void executeDispatch(uint64_t id, const hsa_kernel_dispatch_packet_t& packet);
  void runDispatch(const hsa_kernel_dispatch_packet_t& packet);
  /// Records packet `id` as taken: it now counts as running.
  void begin(uint64_t id);
  /// Completes a packet: retires it (and the retired packets after it, in
  /// order, moving the read index), then stamps and decrements its
  /// completion signal.
  /// `startTicks` is the agent time the packet began, when the queue profiles.
  /// Under strict scopes the decrement may be withheld (agent_visibility.h).
  hsa_status_t finish(uint64_t id, uint16_t header, hsa_signal_t completion, std::optional<uint64_t> startTicks);
  /// Pauses when tests ask for random delays, then reads the start time
  /// when the queue profiles.
  std::optional<uint64_t> startPacket();
  /// A fault found off the processor thread (or inside a dispatch): the
  /// processor reports the first one through the error callback.
  void reportFault(hsa_status_t status);
  /// Wakes the processor wherever it waits, to look at stop_ and errors.
  void interrupt();
  void logPacket(uint64_t id, const uint8_t* slot);
  void logDoorbell();
  void raiseError(hsa_status_t status);
  /// This queue's view of signals: its agent's (agent_visibility.h).
  SignalViewer viewer() { return {this, "another agent's barrier packet"}; }

  Agent& agent_;
  hsa_queue_error_callback_t callback_;
  void* callbackData_;
  const uint64_t id_;
  std::unique_ptr<Block> block_;
  uint8_t* ring_ = nullptr;
  Signal* doorbell_ = nullptr;  // from the signal arena
  std::atomic<bool> stop_{false};
  std::atomic<int32_t> pendingError_{0};
  /// Set with a stop or a pending error: cancels the processor's waits.
  std::atomic<bool> interrupted_{false};
  /// A dispatch or completion has faulted; later faults are not reported.
  std::atomic<bool> faulted_{false};
  bool inactive_ = false;  // processor thread only
  uint64_t lastDoorbell_ = UINT64_MAX;  // processor thread only, for the log
  uint64_t nextId_ = 0;  // processor thread only: the next packet to take
  std::atomic<uint64_t> completed_{0};

  /// A taken packet runs, then is retired (the read index may pass it), then
  /// has its completion signal decremented.
  enum class PacketState : uint8_t { running, retired, signalled };

  /// Guards the packet states and both indices; the processor waits on
  /// `retired_` for earlier packets to complete.
  std::mutex mutex_;
  std::condition_variable retired_;
  /// States of the taken packets from `completedThrough_` on.
  std::deque<PacketState> states_;
  /// Every packet before it has completed, signal included.
  uint64_t completedThrough_ = 0;
  /// `completedThrough_` as last stored under the lock, read without it by
  /// a processor that watches for an earlier packet's end before sleeping.
  std::atomic<uint64_t> signalledThrough_{0};
  /// The read index: every packet before it is retired.
  uint64_t readIndex_ = 0;

  RandomDelay delays_;
  std::unique_ptr<DispatchWorkers> workers_;
  std::thread processor_;
};

}  // namespace qvsim::hsa
