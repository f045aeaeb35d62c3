// Entry points of AQL queues.
#include "aql_queue.h"
#include "failure_injection.h"
#include "hsa_error.h"
#include "qvsim/control.h"
#include "runtime.h"

using namespace qvsim::hsa;

namespace {

// Reinterprets the queue handle as an amd_queue_t and gives atomic access to its write or read
// dispatch id; const is cast away so that the entry points taking a const queue can also store and
// add.
std::atomic_ref<uint64_t> dispatchId(const hsa_queue_t* queue, bool write) {
  auto* amd = const_cast<amd_queue_t*>(reinterpret_cast<const amd_queue_t*>(queue));
  return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(write ? amd->write_dispatch_id : amd->read_dispatch_id));
}

}  // namespace

extern "C" {

hsa_status_t hsa_queue_create(hsa_agent_t agent, uint32_t size, hsa_queue_type32_t type,
                              hsa_queue_error_callback_t callback, void* data, uint32_t private_segment_size,
                              uint32_t group_segment_size, hsa_queue_t** queue) {
  QVSIM_HSA_INJECTION_POINT("hsa_queue_create");
  QVSIM_HSA_REQUIRE_INIT();
  (void)private_segment_size;  // scratch is host memory of the twins
  (void)group_segment_size;
  Agent* found = Runtime::instance().findAgent(agent);
  if (found == nullptr) return HSA_STATUS_ERROR_INVALID_AGENT;
  // A CPU agent is a valid agent but cannot take a queue, so it gets a queue-creation error rather
  // than an agent error.
  if (!found->isGpu()) return HSA_STATUS_ERROR_INVALID_QUEUE_CREATION;
  // Size must be a power of two within [queueMinSize, queueMaxSize]: size & (size - 1) clears the
  // lowest set bit, so 64 gives 0 and passes, while 96 gives 64 and is refused.
  if (queue == nullptr || size < queueMinSize || size > queueMaxSize || (size & (size - 1)) != 0 ||
      type > HSA_QUEUE_TYPE_COOPERATIVE)
    return HSA_STATUS_ERROR_INVALID_ARGUMENT;
  // Failures while creating or listing the queue come back as statuses: bad_alloc as out of
  // resources, HsaError as its own status.
  return guardedCall([&] {
    auto* created = new AqlQueue(*found, size, type, callback, data);
    Runtime::instance().addQueue(created);
    // Counts the live queue for the test control; destroy subtracts it again.
    qvsimAdjustCount(QVSIM_COUNT_QUEUES, 1);
    *queue = created->hsaQueue();
    return HSA_STATUS_SUCCESS;
  });
}

hsa_status_t hsa_queue_destroy(hsa_queue_t* queue) {
  QVSIM_HSA_INJECTION_POINT("hsa_queue_destroy");
  QVSIM_HSA_REQUIRE_INIT();
  AqlQueue* found = AqlQueue::fromHsaQueue(queue);
  if (found == nullptr) return HSA_STATUS_ERROR_INVALID_QUEUE;
  // Unlisted first, so a concurrent second destroy of the handle is refused.
  if (!Runtime::instance().removeQueue(found)) return HSA_STATUS_ERROR_INVALID_QUEUE;
  // Only the caller whose removeQueue succeeded reaches the delete, so the queue is freed once.
  delete found;
  qvsimAdjustCount(QVSIM_COUNT_QUEUES, -1);
  return HSA_STATUS_SUCCESS;
}

// The index accessors do no injection, init or handle check and go straight to the queue's memory.
uint64_t hsa_queue_load_read_index_relaxed(const hsa_queue_t* queue) {
  return dispatchId(queue, false).load(std::memory_order_relaxed);
}

uint64_t hsa_queue_load_read_index_scacquire(const hsa_queue_t* queue) {
  return dispatchId(queue, false).load(std::memory_order_acquire);
}

uint64_t hsa_queue_load_write_index_relaxed(const hsa_queue_t* queue) {
  return dispatchId(queue, true).load(std::memory_order_relaxed);
}

uint64_t hsa_queue_load_write_index_scacquire(const hsa_queue_t* queue) {
  return dispatchId(queue, true).load(std::memory_order_acquire);
}

void hsa_queue_store_write_index_relaxed(const hsa_queue_t* queue, uint64_t value) {
  dispatchId(queue, true).store(value, std::memory_order_relaxed);
}

void hsa_queue_store_write_index_screlease(const hsa_queue_t* queue, uint64_t value) {
  dispatchId(queue, true).store(value, std::memory_order_release);
}

// Returns the write index from before the addition, so a caller that adds n owns slots old to old
// + n - 1.
uint64_t hsa_queue_add_write_index_relaxed(const hsa_queue_t* queue, uint64_t value) {
  return dispatchId(queue, true).fetch_add(value, std::memory_order_relaxed);
}

uint64_t hsa_queue_add_write_index_scacq_screl(const hsa_queue_t* queue, uint64_t value) {
  return dispatchId(queue, true).fetch_add(value, std::memory_order_acq_rel);
}

}  // extern "C"
