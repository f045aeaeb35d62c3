/* The HSA declarations compiled as C: reports the layout C sees. */
#include <stddef.h>

#include "hsa/hsa.h"

/* Returns C's value for each item number, in the same order as the C++ test's array, so cases and
   array must stay matched; any other number returns 0. */
size_t qvHsaLayoutFromC(int item) {
  switch (item) {
    case 0: return sizeof(amd_queue_t);
    case 1: return offsetof(amd_queue_t, read_dispatch_id);
    case 2: return sizeof(amd_signal_t);
    case 3: return offsetof(amd_signal_t, end_ts);
    case 4: return sizeof(hsa_kernel_dispatch_packet_t);
    case 5: return offsetof(hsa_kernel_dispatch_packet_t, completion_signal);
    case 6: return sizeof(hsa_amd_event_t);
    case 7: return offsetof(hsa_amd_event_t, memory_error.error_reason_mask);
    case 8: return sizeof(hsa_status_t);
    case 9: return sizeof(hsa_agent_info_t);
    default: return 0;
  }
}
