// Entry points of signals. Value operations on an invalid handle are
// undefined for the caller; here they do nothing and read as 0 rather than
// crash the simulation.
#include "agent_visibility.h"
#include "failure_injection.h"
#include "qvsim/control.h"
#include "hsa_error.h"
#include "runtime.h"
#include "signal.h"
#include "signal_arena.h"

using namespace qvsim::hsa;

namespace {

// The scacquire, screlease and scacq_screl entry points map onto acquire, release and acq_rel; the
// relaxed ones map onto relaxed.
constexpr std::memory_order relaxed = std::memory_order_relaxed;
constexpr std::memory_order acquire = std::memory_order_acquire;
constexpr std::memory_order release = std::memory_order_release;
constexpr std::memory_order acqRel = std::memory_order_acq_rel;

// Shared by both create entry points. The result pointer is checked before a slot is taken, so a
// bad argument leaks nothing; a null from the arena means no chunk could be added.
hsa_status_t createSignal(hsa_signal_value_t initialValue, uint64_t attributes, hsa_signal_t* result) {
  if (result == nullptr) return HSA_STATUS_ERROR_INVALID_ARGUMENT;
  Signal* signal = SignalArena::instance().allocate();
  if (signal == nullptr) return HSA_STATUS_ERROR_OUT_OF_RESOURCES;
  // User kind, so that destroy and value_pointer accept the signal later.
  signal->abi.kind = AMD_SIGNAL_KIND_USER;
  signal->abi.value = initialValue;
  signal->attributes = attributes;
  *result = handleOf(*signal);
  qvsimAdjustCount(QVSIM_COUNT_SIGNALS, 1);
  return HSA_STATUS_SUCCESS;
}

// Runs the operation on the live signal. For a stale or zero handle it returns a value-initialized
// result, which is 0 for loads and a void expression for operations returning nothing. The
// dereference inside decltype is never evaluated.
template <typename Operation>
auto onSignal(hsa_signal_t handle, Operation&& operation) -> decltype(operation(std::declval<Signal&>())) {
  Signal* signal = signalFromHandle(handle);
  if (signal == nullptr) return decltype(operation(*signal))();
  return operation(*signal);
}

}  // namespace

extern "C" {

hsa_status_t hsa_signal_create(hsa_signal_value_t initial_value, uint32_t num_consumers, const hsa_agent_t* consumers,
                               hsa_signal_t* signal) {
  QVSIM_HSA_INJECTION_POINT("hsa_signal_create");
  QVSIM_HSA_REQUIRE_INIT();
  // Consumers are only checked for presence here, not looked up, and no attributes are kept.
  if (num_consumers != 0 && consumers == nullptr) return HSA_STATUS_ERROR_INVALID_ARGUMENT;
  return createSignal(initial_value, 0, signal);
}

hsa_status_t hsa_amd_signal_create(hsa_signal_value_t initial_value, uint32_t num_consumers,
                                   const hsa_agent_t* consumers, uint64_t attributes, hsa_signal_t* signal) {
  QVSIM_HSA_INJECTION_POINT("hsa_amd_signal_create");
  QVSIM_HSA_REQUIRE_INIT();
  if (num_consumers != 0 && consumers == nullptr) return HSA_STATUS_ERROR_INVALID_ARGUMENT;
  // Every consumer must be a known agent; one unknown handle refuses the call before any slot is
  // taken.
  for (uint32_t i = 0; i < num_consumers; ++i)
    if (Runtime::instance().findAgent(consumers[i]) == nullptr) return HSA_STATUS_ERROR_INVALID_AGENT;
  return createSignal(initial_value, attributes, signal);
}

hsa_status_t hsa_signal_destroy(hsa_signal_t signal) {
  QVSIM_HSA_INJECTION_POINT("hsa_signal_destroy");
  QVSIM_HSA_REQUIRE_INIT();
  Signal* found = signalFromHandle(signal);
  // Only user signals can be destroyed; a handle already destroyed fails because release clears
  // the slot's live mark.
  if (found == nullptr || found->abi.kind != AMD_SIGNAL_KIND_USER) return HSA_STATUS_ERROR_INVALID_SIGNAL;
  // The visibility record goes first, while the slot is still this signal's; once released,
  // allocate may hand the slot to a new signal.
  AgentVisibility::forgetSignal(*found);
  SignalArena::instance().release(found);
  qvsimAdjustCount(QVSIM_COUNT_SIGNALS, -1);
  return HSA_STATUS_SUCCESS;
}

hsa_status_t hsa_amd_signal_value_pointer(hsa_signal_t signal, volatile hsa_signal_value_t** value_ptr) {
  QVSIM_HSA_INJECTION_POINT("hsa_amd_signal_value_pointer");
  QVSIM_HSA_REQUIRE_INIT();
  Signal* found = signalFromHandle(signal);
  // A doorbell signal's word is the hardware doorbell, not abi.value, so no value pointer is given
  // for it.
  if (found == nullptr || found->abi.kind != AMD_SIGNAL_KIND_USER) return HSA_STATUS_ERROR_INVALID_SIGNAL;
  if (value_ptr == nullptr) return HSA_STATUS_ERROR_INVALID_ARGUMENT;
  *value_ptr = &found->abi.value;
  return HSA_STATUS_SUCCESS;
}

hsa_signal_value_t hsa_signal_load_relaxed(hsa_signal_t signal) {
  // Loads go through AgentVisibility as the host, so the value returned is the one the host sees,
  // not necessarily the raw word.
  return onSignal(signal, [](Signal& s) { return signalObserve(s, relaxed, hostViewer); });
}

hsa_signal_value_t hsa_signal_load_scacquire(hsa_signal_t signal) {
  return onSignal(signal, [](Signal& s) { return signalObserve(s, acquire, hostViewer); });
}

void hsa_signal_store_relaxed(hsa_signal_t signal, hsa_signal_value_t value) {
  // signalStore wakes sleepers after the write, unlike the silent store below.
  onSignal(signal, [&](Signal& s) { signalStore(s, value, relaxed); });
}

void hsa_signal_store_screlease(hsa_signal_t signal, hsa_signal_value_t value) {
  onSignal(signal, [&](Signal& s) { signalStore(s, value, release); });
}

void hsa_signal_silent_store_relaxed(hsa_signal_t signal, hsa_signal_value_t value) {
  // Silent: no waiter is woken; sleepers see it when their bounded sleep ends.
  onSignal(signal, [&](Signal& s) {
    // Goes through signalWord, so a doorbell signal's hardware word is the one written; no race
    // annotation is made either.
    std::atomic_ref<int64_t>(*const_cast<int64_t*>(signalWord(s))).store(value, relaxed);
  });
}

hsa_signal_value_t hsa_signal_exchange_relaxed(hsa_signal_t signal, hsa_signal_value_t value) {
  return onSignal(signal, [&](Signal& s) { return signalExchange(s, value, relaxed); });
}

hsa_signal_value_t hsa_signal_exchange_scacq_screl(hsa_signal_t signal, hsa_signal_value_t value) {
  return onSignal(signal, [&](Signal& s) { return signalExchange(s, value, acqRel); });
}

hsa_signal_value_t hsa_signal_cas_relaxed(hsa_signal_t signal, hsa_signal_value_t expected, hsa_signal_value_t value) {
  // Returns the value found: with 5 stored, cas(5, 7) stores 7 and returns 5, while cas(3, 7)
  // leaves 5 and also returns 5.
  return onSignal(signal, [&](Signal& s) { return signalCompareExchange(s, expected, value, relaxed); });
}

hsa_signal_value_t hsa_signal_cas_scacq_screl(hsa_signal_t signal, hsa_signal_value_t expected,
                                              hsa_signal_value_t value) {
  // On failure an acq_rel compare-exchange loads with acquire, since a failed compare writes
  // nothing.
  return onSignal(signal, [&](Signal& s) { return signalCompareExchange(s, expected, value, acqRel); });
}

void hsa_signal_add_relaxed(hsa_signal_t signal, hsa_signal_value_t value) {
  onSignal(signal, [&](Signal& s) { signalAdd(s, value, relaxed); });
}

void hsa_signal_add_scacq_screl(hsa_signal_t signal, hsa_signal_value_t value) {
  onSignal(signal, [&](Signal& s) { signalAdd(s, value, acqRel); });
}

void hsa_signal_subtract_relaxed(hsa_signal_t signal, hsa_signal_value_t value) {
  // Subtraction is an add of the negated value, so it wakes waiters in the same way.
  onSignal(signal, [&](Signal& s) { signalAdd(s, -value, relaxed); });
}

void hsa_signal_subtract_scacq_screl(hsa_signal_t signal, hsa_signal_value_t value) {
  onSignal(signal, [&](Signal& s) { signalAdd(s, -value, acqRel); });
}

hsa_signal_value_t hsa_signal_wait_relaxed(hsa_signal_t signal, hsa_signal_condition_t condition,
                                           hsa_signal_value_t compare_value, uint64_t timeout_hint,
                                           hsa_wait_state_t wait_state_hint) {
  return onSignal(signal, [&](Signal& s) {
    // timeout_hint counts system timestamp ticks, with UINT64_MAX meaning no limit. An active
    // wait-state hint yields instead of sleeping on the futex.
    return signalWait(s, condition, compare_value, timeout_hint, wait_state_hint, hostViewer);
  });
}

hsa_signal_value_t hsa_signal_wait_scacquire(hsa_signal_t signal, hsa_signal_condition_t condition,
                                             hsa_signal_value_t compare_value, uint64_t timeout_hint,
                                             hsa_wait_state_t wait_state_hint) {
  // signalWait's loads are acquire loads already.
  return onSignal(signal, [&](Signal& s) {
    return signalWait(s, condition, compare_value, timeout_hint, wait_state_hint, hostViewer);
  });
}

}  // extern "C"
