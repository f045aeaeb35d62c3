#include "signal.h"

#include <sched.h>

#include "agent_visibility.h"
#include "backoff.h"
#include "foundation/race_annotations.h"
#include "clock.h"
#include "futex.h"
#include "signal_arena.h"

namespace qvsim::hsa {

static_assert(offsetof(Signal, abi) == 0, "the handle is the address of the AMD signal layout");

namespace {

std::atomic_ref<int64_t> atomicWord(Signal& signal) {
  return std::atomic_ref<int64_t>(*const_cast<int64_t*>(signalWord(signal)));
}

}  // namespace

Signal* signalFromHandle(hsa_signal_t handle) {
  if (!SignalArena::instance().containsSlot(handle.handle)) return nullptr;
  auto* signal = reinterpret_cast<Signal*>(handle.handle);
  const uint32_t magic = std::atomic_ref<uint32_t>(signal->magic).load(std::memory_order_acquire);
  return magic == Signal::liveMagic ? signal : nullptr;
}

volatile int64_t* signalWord(Signal& signal) {
  if (signal.abi.kind == AMD_SIGNAL_KIND_DOORBELL)
    return reinterpret_cast<volatile int64_t*>(signal.abi.hardware_doorbell_ptr);
  return &signal.abi.value;
}

// Every change is a release and every read an acquire for valgrind's thread
// checkers: work completed through a signal is ordered before whoever sees
// the new value, as the memory orders the callers ask for promise.
int64_t signalLoad(Signal& signal, std::memory_order order) {
  int64_t value = atomicWord(signal).load(order);
  QUORVANE_HAPPENS_AFTER(signalWord(signal));
  return value;
}

void signalStore(Signal& signal, int64_t value, std::memory_order order) {
  QUORVANE_HAPPENS_BEFORE(signalWord(signal));
  atomicWord(signal).store(value, order);
  signalNotify(signal);
}

int64_t signalExchange(Signal& signal, int64_t value, std::memory_order order) {
  QUORVANE_HAPPENS_BEFORE(signalWord(signal));
  int64_t previous = atomicWord(signal).exchange(value, order);
  QUORVANE_HAPPENS_AFTER(signalWord(signal));
  signalNotify(signal);
  return previous;
}

int64_t signalCompareExchange(Signal& signal, int64_t expected, int64_t value, std::memory_order order) {
  QUORVANE_HAPPENS_BEFORE(signalWord(signal));
  atomicWord(signal).compare_exchange_strong(expected, value, order,
                                             order == std::memory_order_relaxed ? std::memory_order_relaxed
                                                                                : std::memory_order_acquire);
  QUORVANE_HAPPENS_AFTER(signalWord(signal));
  signalNotify(signal);
  return expected;  // the value found, which is the old value on success
}

int64_t signalAdd(Signal& signal, int64_t value, std::memory_order order) {
  QUORVANE_HAPPENS_BEFORE(signalWord(signal));
  int64_t previous = atomicWord(signal).fetch_add(value, order);
  QUORVANE_HAPPENS_AFTER(signalWord(signal));
  signalNotify(signal);
  return previous;
}

void signalNotify(Signal& signal) {
  // Pairs with the waiter's increment before its last look at the value, so a
  // waiter either sees the new value or is counted here.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (signal.waiters.load(std::memory_order_relaxed) != 0) futexWakeAll(signalWord(signal));
}

int64_t signalObserve(Signal& signal, std::memory_order order, const SignalViewer& viewer) {
  return AgentVisibility::observe(signal, signalLoad(signal, order), viewer.queue, viewer.reader);
}

bool signalConditionHolds(hsa_signal_condition_t condition, int64_t value, int64_t compare) {
  switch (condition) {
    case HSA_SIGNAL_CONDITION_EQ: return value == compare;
    case HSA_SIGNAL_CONDITION_NE: return value != compare;
    case HSA_SIGNAL_CONDITION_LT: return value < compare;
    case HSA_SIGNAL_CONDITION_GTE: return value >= compare;
  }
  return true;  // an unknown condition must not block forever
}

int64_t signalWait(Signal& signal, hsa_signal_condition_t condition, int64_t compare, uint64_t timeoutTicks,
                   hsa_wait_state_t waitState, const SignalViewer& viewer, const std::atomic<bool>* cancel) {
  const uint64_t start = timeoutTicks == UINT64_MAX ? 0 : systemTimestamp();
  Backoff backoff(Backoff::signalWait);
  auto word = atomicWord(signal);
  for (;;) {
    // The futex compares what memory holds; the condition takes the value
    // as the viewer sees it.
    int64_t stored = word.load(std::memory_order_acquire);
    int64_t value = AgentVisibility::observe(signal, stored, viewer.queue, viewer.reader);
    if (signalConditionHolds(condition, value, compare)) {
      QUORVANE_HAPPENS_AFTER(signalWord(signal));
      return value;
    }
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return value;
    if (timeoutTicks != UINT64_MAX && systemTimestamp() - start >= timeoutTicks) return value;
    switch (backoff.next()) {
      case Backoff::Step::spin: cpuRelax(); break;
      case Backoff::Step::yield: sched_yield(); break;
      case Backoff::Step::sleep:
        if (waitState == HSA_WAIT_STATE_ACTIVE) {
          sched_yield();  // the caller asked not to be descheduled
          break;
        }
        signal.waiters.fetch_add(1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        stored = word.load(std::memory_order_acquire);
        value = AgentVisibility::observe(signal, stored, viewer.queue, viewer.reader);
        if (!signalConditionHolds(condition, value, compare))
          futexWait(signalWord(signal), static_cast<uint32_t>(stored), backoff.sleepFor());
        signal.waiters.fetch_sub(1, std::memory_order_relaxed);
        break;
    }
  }
}

}  // namespace qvsim::hsa
