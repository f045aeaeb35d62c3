// What the simulated GPU makes of a twin that faults or traps: the GPU's own
// fault, never a host crash. An invalid access (SIGSEGV or SIGBUS while twin
// code runs on a dispatch or compute thread) becomes a memory-fault system
// event; a trap fills the trap buffer as the installed trap handler would.
// Either ends the dispatch: groups not yet started are skipped.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "hsa/aql_packet.h"

namespace qvsim::hsa {

struct Agent;

/// The faults of one dispatch, shared by the threads that run its groups.
class DispatchFaults {
 public:
  DispatchFaults(Agent& agent, const hsa_kernel_dispatch_packet_t& packet) : agent_(agent), packet_(packet) {}

  /// Set by the first fault or trap: the dispatch ends.
  bool ended() const { return ended_.load(std::memory_order_acquire); }

  /// Called from the signal handler: only records.
  void recordMemoryFault(uint64_t address, uint32_t reasons) noexcept;
  /// Fills the trap buffer of the dispatch's GPU (once per dispatch).
  void trap(uint32_t trapId, uint64_t exec);

  /// On the dispatch's thread once its groups have ended: delivers a memory
  /// fault as the system event; throws the queue error HSA's own handler
  /// raises for a trap when no handler of the runtime's was installed, or
  /// for a memory fault whose event handlers returned.
  void deliver();

 private:
  Agent& agent_;
  const hsa_kernel_dispatch_packet_t& packet_;
  std::atomic<bool> ended_{false};
  std::atomic<bool> claimed_{false};
  uint64_t faultAddress_ = 0;
  uint32_t faultReasons_ = 0;
  bool memoryFault_ = false;
  bool trapUnhandled_ = false;
};

/// Runs `body(data)` on this thread with invalid accesses and traps of twin
/// code caught for `faults`; false when it ended through one.
bool runGuarded(DispatchFaults& faults, void (*body)(void*), void* data);

/// The faults of the dispatch whose twin code runs on this thread, or null.
DispatchFaults* currentDispatchFaults();

}  // namespace qvsim::hsa
