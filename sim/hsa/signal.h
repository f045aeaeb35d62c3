// A simulated signal: AMD's signal layout first, so the handle the runtime
// holds is the address of an amd_signal_t it may read directly, followed by
// the bookkeeping of blocked waiters.
#pragma once

#include <atomic>
#include <cstdint>

#include "hsa/amd_signal.h"
#include "hsa/signal.h"

namespace qvsim::hsa {

class AgentVisibility;
class AqlQueue;

struct alignas(64) Signal {
  static constexpr uint32_t liveMagic = 0x47535651;  // "QVSG"

  amd_signal_t abi;
  /// Threads asleep on the value; wakers skip the system call when 0.
  std::atomic<uint32_t> waiters{0};
  uint32_t magic = liveMagic;
  uint64_t attributes = 0;
  /// The doorbell word a doorbell signal stands for (otherwise unused).
  volatile uint64_t doorbellWord = 0;
  /// Decrements withheld from all but one agent's queues, and that agent's
  /// record of them (agent_visibility.h); 0 and null outside strict scopes.
  std::atomic<int64_t> withheld{0};
  std::atomic<AgentVisibility*> withheldBy{nullptr};
};

/// The signal behind a handle, or null for 0 or a handle that is not a live
/// signal (any value is safe to pass).
Signal* signalFromHandle(hsa_signal_t handle);
inline hsa_signal_t handleOf(Signal& signal) { return hsa_signal_t{reinterpret_cast<uint64_t>(&signal.abi)}; }

/// The word a load or store of the signal touches: the value of a user
/// signal, the hardware doorbell word of a doorbell signal.
volatile int64_t* signalWord(Signal& signal);

int64_t signalLoad(Signal& signal, std::memory_order order);
void signalStore(Signal& signal, int64_t value, std::memory_order order);
int64_t signalExchange(Signal& signal, int64_t value, std::memory_order order);
int64_t signalCompareExchange(Signal& signal, int64_t expected, int64_t value, std::memory_order order);
/// Adds and returns the previous value.
int64_t signalAdd(Signal& signal, int64_t value, std::memory_order order);

/// Wakes blocked waiters after a change made through any of the above.
void signalNotify(Signal& signal);

bool signalConditionHolds(hsa_signal_condition_t condition, int64_t value, int64_t compare);

/// Who waits on a signal: a GPU's queue, or the host (null queue); the
/// reader's name goes into stale-read reports (agent_visibility.h).
struct SignalViewer {
  AqlQueue* queue;
  const char* reader;
};
inline constexpr SignalViewer hostViewer{nullptr, "the host"};

/// The value as `viewer` sees it (agent_visibility.h).
int64_t signalObserve(Signal& signal, std::memory_order order, const SignalViewer& viewer);

/// Waits until the condition holds for the value `viewer` sees,
/// `timeoutTicks` system ticks pass (UINT64_MAX: no limit) or `cancel`
/// becomes true; returns the last value seen. Spins, yields, then sleeps;
/// never busy for long while idle.
int64_t signalWait(Signal& signal, hsa_signal_condition_t condition, int64_t compare, uint64_t timeoutTicks,
                   hsa_wait_state_t waitState, const SignalViewer& viewer, const std::atomic<bool>* cancel = nullptr);

}  // namespace qvsim::hsa
