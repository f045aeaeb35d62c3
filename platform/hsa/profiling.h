// Dispatch and copy timing, and the conversion of agent ticks to the system
// timestamp domain.
#pragma once

#include "hsa/queue.h"

QV_HSA_EXTERN_C_BEGIN

/// Start and end of a completed packet, in system timestamp ticks.
typedef struct hsa_amd_profiling_dispatch_time_s {
  uint64_t start;
  uint64_t end;
} hsa_amd_profiling_dispatch_time_t;

/// Once enabled, the packet processor writes start_ts and end_ts into the
/// completion signal of every packet it completes on this queue.
hsa_status_t hsa_amd_profiling_set_profiler_enabled(hsa_queue_t* queue, int enable);
hsa_status_t hsa_amd_profiling_async_copy_enable(bool enable);
hsa_status_t hsa_amd_profiling_get_dispatch_time(hsa_agent_t agent, hsa_signal_t signal,
                                                 hsa_amd_profiling_dispatch_time_t* time);
hsa_status_t hsa_amd_profiling_convert_tick_to_system_domain(hsa_agent_t agent, uint64_t agent_tick,
                                                             uint64_t* system_tick);

QV_HSA_EXTERN_C_END
