// User-mode AQL queues: the queue header, creation and the dispatch indices.
#pragma once

#include "hsa/signal.h"

QV_HSA_EXTERN_C_BEGIN

typedef enum {
  HSA_QUEUE_TYPE_MULTI = 0,
  HSA_QUEUE_TYPE_SINGLE = 1,
  HSA_QUEUE_TYPE_COOPERATIVE = 2,
} hsa_queue_type_t;

typedef uint32_t hsa_queue_type32_t;

typedef enum {
  HSA_QUEUE_FEATURE_KERNEL_DISPATCH = 1,
  HSA_QUEUE_FEATURE_AGENT_DISPATCH = 2,
} hsa_queue_feature_t;

typedef struct hsa_queue_s {
  hsa_queue_type32_t type;
  uint32_t features;
  void* base_address;             // ring of `size` 64-byte packets
  hsa_signal_t doorbell_signal;
  uint32_t size;                  // packets, a power of two
  uint32_t reserved1;
  uint64_t id;
} hsa_queue_t;

QV_HSA_STATIC_ASSERT(sizeof(hsa_queue_t) == 40, "hsa_queue_t is 40 bytes");
QV_HSA_STATIC_ASSERT(offsetof(hsa_queue_t, base_address) == 8, "base_address at byte 8");
QV_HSA_STATIC_ASSERT(offsetof(hsa_queue_t, doorbell_signal) == 16, "doorbell_signal at byte 16");
QV_HSA_STATIC_ASSERT(offsetof(hsa_queue_t, size) == 24, "size at byte 24");
QV_HSA_STATIC_ASSERT(offsetof(hsa_queue_t, id) == 32, "id at byte 32");

/// Called on a runtime thread when the queue meets an error it cannot go on from.
typedef void (*hsa_queue_error_callback_t)(hsa_status_t status, hsa_queue_t* source, void* data);

/// `private_segment_size` and `group_segment_size` of UINT32_MAX ask for the
/// agent's defaults.
hsa_status_t hsa_queue_create(hsa_agent_t agent, uint32_t size, hsa_queue_type32_t type,
                              hsa_queue_error_callback_t callback, void* data, uint32_t private_segment_size,
                              uint32_t group_segment_size, hsa_queue_t** queue);
hsa_status_t hsa_queue_destroy(hsa_queue_t* queue);

uint64_t hsa_queue_load_read_index_relaxed(const hsa_queue_t* queue);
uint64_t hsa_queue_load_read_index_scacquire(const hsa_queue_t* queue);
uint64_t hsa_queue_load_write_index_relaxed(const hsa_queue_t* queue);
uint64_t hsa_queue_load_write_index_scacquire(const hsa_queue_t* queue);
void hsa_queue_store_write_index_relaxed(const hsa_queue_t* queue, uint64_t value);
void hsa_queue_store_write_index_screlease(const hsa_queue_t* queue, uint64_t value);
uint64_t hsa_queue_add_write_index_relaxed(const hsa_queue_t* queue, uint64_t value);
uint64_t hsa_queue_add_write_index_scacq_screl(const hsa_queue_t* queue, uint64_t value);

QV_HSA_EXTERN_C_END
