// The AMD layout of an AQL queue (AMD's queue ABI): the hsa_queue_t header
// followed by the dispatch indices the packet processor and the producer
// share. The runtime writes `write_dispatch_id` and reads `read_dispatch_id`
// directly.
#pragma once

#include "hsa/queue.h"

QV_HSA_EXTERN_C_BEGIN

/// Bits of amd_queue_t::queue_properties.
enum {
  AMD_QUEUE_PROPERTIES_ENABLE_TRAP_HANDLER = 1u << 0,
  AMD_QUEUE_PROPERTIES_IS_PTR64 = 1u << 1,
  AMD_QUEUE_PROPERTIES_ENABLE_TRAP_HANDLER_DEBUG_SGPRS = 1u << 2,
  AMD_QUEUE_PROPERTIES_ENABLE_PROFILING = 1u << 3,
};

typedef uint32_t amd_queue_properties32_t;

typedef struct __attribute__((aligned(64))) amd_queue_s {
  hsa_queue_t hsa_queue;
  uint32_t caps;
  uint32_t reserved1[3];
  volatile uint64_t write_dispatch_id;  // next packet id the producer will fill
  uint32_t group_segment_aperture_base_hi;
  uint32_t private_segment_aperture_base_hi;
  uint32_t max_cu_id;
  uint32_t max_wave_id;
  volatile uint64_t max_legacy_doorbell_dispatch_id_plus_1;
  volatile uint32_t legacy_doorbell_lock;
  uint32_t reserved2[9];
  volatile uint64_t read_dispatch_id;  // next packet id the packet processor will take
  uint32_t read_dispatch_id_field_base_byte_offset;
  uint32_t compute_tmpring_size;
  uint32_t scratch_resource_descriptor[4];
  uint64_t scratch_backing_memory_location;
  uint64_t scratch_backing_memory_byte_size;
  uint32_t scratch_wave64_lane_byte_size;
  amd_queue_properties32_t queue_properties;
  uint32_t reserved3[2];
  hsa_signal_t queue_inactive_signal;
  uint32_t reserved4[14];
} amd_queue_t;

QV_HSA_STATIC_ASSERT(sizeof(amd_queue_t) == 256, "amd_queue_t is 256 bytes");
QV_HSA_STATIC_ASSERT(offsetof(amd_queue_t, write_dispatch_id) == 56, "write_dispatch_id at byte 56");
QV_HSA_STATIC_ASSERT(offsetof(amd_queue_t, max_legacy_doorbell_dispatch_id_plus_1) == 80, "legacy doorbell id at 80");
QV_HSA_STATIC_ASSERT(offsetof(amd_queue_t, read_dispatch_id) == 128, "read_dispatch_id at byte 128");
QV_HSA_STATIC_ASSERT(offsetof(amd_queue_t, scratch_backing_memory_location) == 160, "scratch at byte 160");
QV_HSA_STATIC_ASSERT(offsetof(amd_queue_t, queue_properties) == 180, "queue_properties at byte 180");
QV_HSA_STATIC_ASSERT(offsetof(amd_queue_t, queue_inactive_signal) == 192, "inactive signal at byte 192");

QV_HSA_EXTERN_C_END
