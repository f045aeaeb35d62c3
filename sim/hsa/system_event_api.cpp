// System-event registration and the test hooks that stand in for the GPU's
// own faults.
#include "aql_queue.h"
#include "failure_injection.h"
#include "hsa_error.h"
#include "qvsim/hsa_control.h"
#include "runtime.h"

using namespace qvsim::hsa;

extern "C" {

hsa_status_t hsa_amd_register_system_event_handler(hsa_amd_system_event_callback_t callback, void* data) {
  QVSIM_HSA_INJECTION_POINT("hsa_amd_register_system_event_handler");
  QVSIM_HSA_REQUIRE_INIT();
  // A null callback is refused here, so the runtime's handler list never holds one.
  if (callback == nullptr) return HSA_STATUS_ERROR_INVALID_ARGUMENT;
  return guardedCall([&] { return Runtime::instance().addEventHandler(callback, data); });
}

// Test hook that hands a caller-built event to the same Runtime::deliverEvent path a twin's memory
// fault takes. The event is passed on by reference, not stored.
hsa_status_t qvsimInjectSystemEvent(const hsa_amd_event_t* event) {
  QVSIM_HSA_REQUIRE_INIT();
  if (event == nullptr) return HSA_STATUS_ERROR_INVALID_ARGUMENT;
  return guardedCall([&] { return Runtime::instance().deliverEvent(*event); });
}

hsa_status_t qvsimRaiseQueueError(hsa_queue_t* queue, hsa_status_t status) {
  QVSIM_HSA_REQUIRE_INIT();
  AqlQueue* found = AqlQueue::fromHsaQueue(queue);
  // The queue is checked before the status, so an unknown queue reports INVALID_QUEUE even when
  // the status is also unacceptable.
  if (found == nullptr) return HSA_STATUS_ERROR_INVALID_QUEUE;
  // SUCCESS is refused because it is not an error a queue could be put into.
  if (status == HSA_STATUS_SUCCESS) return HSA_STATUS_ERROR_INVALID_ARGUMENT;
  found->raiseErrorAsync(status);
  // Returns as soon as raiseErrorAsync has been called; it does not wait for the queue to act on
  // the error.
  return HSA_STATUS_SUCCESS;
}

// No init check: an unknown queue, or a runtime not yet set up, yields 0, the same as a queue that
// has completed nothing.
uint64_t qvsimQueueCompletedPackets(const hsa_queue_t* queue) {
  AqlQueue* found = AqlQueue::fromHsaQueue(queue);
  return found != nullptr ? found->completedPackets() : 0;
}

}  // extern "C"
