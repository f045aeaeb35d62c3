// Create, destroy and wait for the HSA signals of completion events.
#pragma once

#include <cstdint>

#include <quorvane/export.h>

#include "foundation/race_annotations.h"
#include "hsa/signal.h"

namespace quorvane {

/// The signal fields at the head of a completion event. An event is pending
/// while the value is 1 or more and complete once it drops below 1.
struct HsaSignalRecord {
  /// The signal belongs to someone else and is not destroyed with the record.
  std::uint8_t notOwned = 0;
  hsa_signal_t signal{0};
  /// The value as HSA maps it into host memory: waits read it directly,
  /// without a call into the HSA runtime, until they block.
  volatile hsa_signal_value_t* value = nullptr;
};

/// Waits poll this many rounds of four reads, then this many reads with a
/// yield after each, before they block in the HSA runtime.
inline constexpr unsigned signalSpinRounds = 256;
inline constexpr unsigned signalYieldReads = 4096;

/// A new GPU-only signal with value 0. Without `consumer` anyone may wait on
/// it; with one, the consumers are `hostAgent` (the library context's host
/// agent) and `consumer`. Code 999 on failure.
QUORVANE_EXPORT void createHsaSignal(HsaSignalRecord& record, const hsa_agent_t* consumer,
                                     const hsa_agent_t* hostAgent);

/// Destroys the signal unless the record does not own it. Code 999 on failure.
QUORVANE_EXPORT void destroyHsaSignal(HsaSignalRecord& record);

/// The value, read atomically with acquire order: work that completed the
/// signal is visible once its new value is. Valgrind's thread checkers learn
/// of the ordering only once the value shows completion (below 1): waits
/// spin on this, and a checker's step per read would cost them dearly.
inline hsa_signal_value_t readHsaSignal(const HsaSignalRecord& record) {
  hsa_signal_value_t value = __atomic_load_n(record.value, __ATOMIC_ACQUIRE);
  if (value < 1) QUORVANE_HAPPENS_AFTER(record.value);
  return value;
}

/// Stores `value` with release order: what this thread did before is visible
/// to whoever reads the new value.
inline void storeHsaSignal(const HsaSignalRecord& record, hsa_signal_value_t value) {
  QUORVANE_HAPPENS_BEFORE(record.value);
  __atomic_store_n(record.value, value, __ATOMIC_RELEASE);
}

/// Completes the signal with `value` through the HSA runtime, with release
/// order. Unlike a plain store, this wakes threads blocked in a wait on the
/// signal (the HSA runtime's, or an engine's barrier waiting for host work):
/// they would otherwise sleep until their next look, which on a
/// platform that backs off can come long after the work is done.
inline void completeHsaSignal(const HsaSignalRecord& record, hsa_signal_value_t value) {
  QUORVANE_HAPPENS_BEFORE(record.value);
  hsa_signal_store_screlease(record.signal, value);
}

/// What a wait checks while it is blocked: it blocks at most `sliceTicks`
/// (HSA system clock ticks) at a time and gives up once `giveUp(context)`
/// returns true.
struct SignalWaitCheck {
  std::uint64_t sliceTicks;
  bool (*giveUp)(const void* context);
  const void* context;
};

/// Returns once the value is at or below `threshold` (0 waits for an event to
/// complete): spinning, then yielding, then blocking in the HSA runtime
/// without a time-out, or in slices when `check` is given. False only when
/// `check` gave up first. Hold no lock across it.
QUORVANE_EXPORT bool waitHsaSignal(const HsaSignalRecord& record, std::int64_t threshold,
                                   const SignalWaitCheck* check = nullptr);

} // namespace quorvane
