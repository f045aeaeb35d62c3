// Test control of the simulated HSA runtime: events and faults that real
// hardware raises on its own, and what the packet processors have done.
#pragma once

#include <stdint.h>

#include "hsa/queue.h"
#include "hsa/system_event.h"

#ifdef __cplusplus
extern "C" {
#endif

/// Delivers `event` (types 0, 1, 2 or any other) to every registered system
/// event handler on a thread of the runtime and waits until they return.
/// Returns the last handler's status, HSA_STATUS_ERROR_NOT_INITIALIZED before
/// hsa_init.
hsa_status_t qvsimInjectSystemEvent(const hsa_amd_event_t* event);

/// Makes the queue's packet processor call the queue's error callback with
/// `status` (non-zero) and stop taking packets, as after a GPU fault.
hsa_status_t qvsimRaiseQueueError(hsa_queue_t* queue, hsa_status_t status);

/// Packets the queue's packet processor has completed so far.
uint64_t qvsimQueueCompletedPackets(const hsa_queue_t* queue);

#ifdef __cplusplus
}
#endif
