// One AQL queue of a simulated GPU and its packet processor: a thread that
// follows the queue's write index, runs barrier-AND and kernel-dispatch
// packets in order, stamps and decrements completion signals and advances
// the read index, as the GPU's command processor does.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "agent.h"
#include "hsa/amd_queue.h"
#include "hsa/aql_packet.h"
#include "signal.h"

namespace qvsim::hsa {

class AqlQueue {
 public:
  AqlQueue(Agent& agent, uint32_t size, hsa_queue_type32_t type, hsa_queue_error_callback_t callback,
           void* callbackData);
  /// Stops the packet processor; packets not yet taken are dropped.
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

  /// What the hsa_queue_t handle points at: AMD's queue layout first, then
  /// the way back to the owner.
  struct alignas(64) Block {
    amd_queue_t amd;
    uint64_t magic;
    AqlQueue* owner;
  };

  void run();
  void processPacket(uint64_t id, uint8_t* slot, uint16_t header);
  bool waitBarrierAnd(const hsa_barrier_and_packet_t& packet);
  bool waitBarrierOr(const hsa_barrier_and_packet_t& packet);
  void runDispatch(const hsa_kernel_dispatch_packet_t& packet);
  /// `startTicks` is the agent time the packet began, when the queue profiles.
  void complete(uint64_t id, uint8_t* slot, hsa_signal_t completion, const uint64_t* startTicks);
  void logPacket(uint64_t id, const uint8_t* slot);
  void logDoorbell();
  void raiseError(hsa_status_t status);
  void idle(class Backoff& backoff, uint32_t doorbellSeen);

  Agent& agent_;
  hsa_queue_error_callback_t callback_;
  void* callbackData_;
  std::unique_ptr<Block> block_;
  uint8_t* ring_ = nullptr;
  Signal* doorbell_ = nullptr;  // from the signal arena
  std::atomic<bool> stop_{false};
  std::atomic<int32_t> pendingError_{0};
  bool inactive_ = false;  // processor thread only
  uint64_t lastDoorbell_ = UINT64_MAX;  // processor thread only, for the log
  std::atomic<uint64_t> completed_{0};
  std::thread processor_;
};

}  // namespace qvsim::hsa
