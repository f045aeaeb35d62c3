// Entry points of dispatch and copy timing.
#include <atomic>

#include "aql_queue.h"
#include "clock.h"
#include "hsa/profiling.h"
#include "failure_injection.h"
#include "runtime.h"

using namespace qvsim::hsa;

namespace {

/// Whether copies should stamp their completion signals; the simulated copy
/// engines belong to HSAKMT, so the flag is only recorded.
std::atomic<bool> asyncCopyProfiling{false};

}  // namespace

extern "C" {

// Profiling is switched per queue, and any nonzero `enable` turns it on.
hsa_status_t hsa_amd_profiling_set_profiler_enabled(hsa_queue_t* queue, int enable) {
  // The injection check runs before the init check, so an injected failure is returned even before
  // hsa_init.
  QVSIM_HSA_INJECTION_POINT("hsa_amd_profiling_set_profiler_enabled");
  QVSIM_HSA_REQUIRE_INIT();
  AqlQueue* found = AqlQueue::fromHsaQueue(queue);
  if (found == nullptr) return HSA_STATUS_ERROR_INVALID_QUEUE;
  found->setProfiling(enable != 0);
  return HSA_STATUS_SUCCESS;
}

hsa_status_t hsa_amd_profiling_async_copy_enable(bool enable) {
  QVSIM_HSA_INJECTION_POINT("hsa_amd_profiling_async_copy_enable");
  QVSIM_HSA_REQUIRE_INIT();
  // Any thread may change the flag at any time, and the last store wins.
  asyncCopyProfiling.store(enable);
  return HSA_STATUS_SUCCESS;
}

hsa_status_t hsa_amd_profiling_get_dispatch_time(hsa_agent_t agent, hsa_signal_t signal,
                                                 hsa_amd_profiling_dispatch_time_t* time) {
  QVSIM_HSA_INJECTION_POINT("hsa_amd_profiling_get_dispatch_time");
  QVSIM_HSA_REQUIRE_INIT();
  // Arguments are checked in order (agent, then signal, then the output pointer), so the first bad
  // one decides the status.
  const Agent* found = Runtime::instance().findAgent(agent);
  if (found == nullptr || !found->isGpu()) return HSA_STATUS_ERROR_INVALID_AGENT;
  Signal* stamped = signalFromHandle(signal);
  if (stamped == nullptr) return HSA_STATUS_ERROR_INVALID_SIGNAL;
  if (time == nullptr) return HSA_STATUS_ERROR_INVALID_ARGUMENT;
  // Both stamps are read from the signal's ABI block as agent ticks and converted to the system
  // domain one by one.
  time->start = agentTickToSystem(stamped->abi.start_ts);
  time->end = agentTickToSystem(stamped->abi.end_ts);
  return HSA_STATUS_SUCCESS;
}

hsa_status_t hsa_amd_profiling_convert_tick_to_system_domain(hsa_agent_t agent, uint64_t agent_tick,
                                                             uint64_t* system_tick) {
  QVSIM_HSA_INJECTION_POINT("hsa_amd_profiling_convert_tick_to_system_domain");
  QVSIM_HSA_REQUIRE_INIT();
  const Agent* found = Runtime::instance().findAgent(agent);
  // Only GPU agents have an agent tick domain here; a CPU agent is refused as an invalid agent.
  if (found == nullptr || !found->isGpu()) return HSA_STATUS_ERROR_INVALID_AGENT;
  if (system_tick == nullptr) return HSA_STATUS_ERROR_INVALID_ARGUMENT;
  *system_tick = agentTickToSystem(agent_tick);
  return HSA_STATUS_SUCCESS;
}

}  // extern "C"
