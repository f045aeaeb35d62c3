#include "foundation/hsa_signal.h"
#include "foundation/hsa_signal_stages.h"

#include <sched.h>

#include "foundation/idle_spin.h"
#include "foundation/platform_status.h"

namespace quorvane {

void createHsaSignal(HsaSignalRecord& record, const hsa_agent_t* consumer,
                     const hsa_agent_t* hostAgent) {
  record.notOwned = 0;
  record.value = nullptr;
  hsa_agent_t consumers[2];
  std::uint32_t consumerCount = 0;
  if (consumer) {
    consumers[0] = *hostAgent;
    consumers[1] = *consumer;
    consumerCount = 2;
  }
  checkHsa(hsa_amd_signal_create(0, consumerCount, consumerCount ? consumers : nullptr,
                                 HSA_AMD_SIGNAL_AMD_GPU_ONLY, &record.signal),
           cudaErrorUnknown, "Could not create HSA signal");
  volatile hsa_signal_value_t* value = nullptr;
  hsa_status_t status = hsa_amd_signal_value_pointer(record.signal, &value);
  if (status != HSA_STATUS_SUCCESS) {
    // Half-made signals would leak: nobody else knows about this one yet.
    hsa_signal_destroy(record.signal);
    record.signal.handle = 0;
    throwHsaError(status, cudaErrorUnknown, "Could not get HSA signal value address");
  }
  record.value = value;
  // Read and written by any thread and by the platform's engines.
  QUORVANE_ATOMIC_ONLY(value, sizeof(*value));
}

void destroyHsaSignal(HsaSignalRecord& record) {
  if (record.notOwned) return;
  checkHsa(hsa_signal_destroy(record.signal), cudaErrorUnknown, "Could not destroy HSA signal");
  record.signal.handle = 0;
  record.value = nullptr;
}

bool spinOnHsaSignal(const HsaSignalRecord& record, std::int64_t threshold) {
  for (unsigned round = 0; round < signalSpinRounds; ++round) {
    if (readHsaSignal(record) <= threshold || readHsaSignal(record) <= threshold ||
        readHsaSignal(record) <= threshold || readHsaSignal(record) <= threshold)
      return true;
    // Paced, so that the rounds outlast a short kernel's round trip: unpaced
    // they end within a microsecond, and each yield after them costs one or
    // more on a virtual machine.
    pauseHint();
  }
  return false;
}

bool yieldOnHsaSignal(const HsaSignalRecord& record, std::int64_t threshold, unsigned reads) {
  for (unsigned read = 0; read < reads; ++read) {
    if (readHsaSignal(record) <= threshold) return true;
    sched_yield();
  }
  return false;
}

bool blockOnHsaSignal(const HsaSignalRecord& record, std::int64_t threshold, const SignalWaitCheck* check) {
  if (readHsaSignal(record) <= threshold) return true;
  const std::uint64_t slice = check ? check->sliceTicks : UINT64_MAX;
  // The HSA wait may return early; only the value it saw decides.
  while (hsa_signal_wait_scacquire(record.signal, HSA_SIGNAL_CONDITION_LT, threshold + 1, slice,
                                   HSA_WAIT_STATE_BLOCKED) > threshold) {
    if (check && check->giveUp(check->context)) return readHsaSignal(record) <= threshold;
  }
  QUORVANE_HAPPENS_AFTER(record.value);
  return true;
}

bool waitHsaSignal(const HsaSignalRecord& record, std::int64_t threshold, const SignalWaitCheck* check) {
  if (spinOnHsaSignal(record, threshold) || yieldOnHsaSignal(record, threshold, signalYieldReads)) return true;
  return blockOnHsaSignal(record, threshold, check);
}

} // namespace quorvane
