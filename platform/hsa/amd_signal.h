// The memory layout behind a signal handle (AMD's signal ABI). The runtime
// reads the timestamp words and a doorbell signal's hardware doorbell pointer
// directly.
#pragma once

#include "hsa/common.h"

QV_HSA_EXTERN_C_BEGIN

typedef int64_t amd_signal_kind64_t;

enum {
  AMD_SIGNAL_KIND_INVALID = 0,
  AMD_SIGNAL_KIND_USER = 1,
  AMD_SIGNAL_KIND_DOORBELL = -1,
  AMD_SIGNAL_KIND_LEGACY_DOORBELL = -2,
};

struct amd_queue_s;

typedef struct __attribute__((aligned(64))) amd_signal_s {
  amd_signal_kind64_t kind;
  union {
    volatile int64_t value;                       // user signals
    volatile uint32_t* legacy_hardware_doorbell_ptr;
    volatile uint64_t* hardware_doorbell_ptr;     // doorbell signals
  };
  uint64_t event_mailbox_ptr;
  uint32_t event_id;
  uint32_t reserved1;
  uint64_t start_ts;  // profiling: when the packet that completed it began
  uint64_t end_ts;    // profiling: when that packet ended
  union {
    struct amd_queue_s* queue_ptr;  // doorbell signals: their queue
    uint64_t reserved2;
  };
  uint32_t reserved3[2];
} amd_signal_t;

QV_HSA_STATIC_ASSERT(sizeof(amd_signal_t) == 64, "amd_signal_t is 64 bytes");
QV_HSA_STATIC_ASSERT(offsetof(amd_signal_t, value) == 8, "value at byte 8");
QV_HSA_STATIC_ASSERT(offsetof(amd_signal_t, hardware_doorbell_ptr) == 8, "doorbell pointer at byte 8");
QV_HSA_STATIC_ASSERT(offsetof(amd_signal_t, event_mailbox_ptr) == 16, "mailbox at byte 16");
QV_HSA_STATIC_ASSERT(offsetof(amd_signal_t, start_ts) == 32, "start_ts at byte 32");
QV_HSA_STATIC_ASSERT(offsetof(amd_signal_t, end_ts) == 40, "end_ts at byte 40");
QV_HSA_STATIC_ASSERT(offsetof(amd_signal_t, queue_ptr) == 48, "queue_ptr at byte 48");

QV_HSA_EXTERN_C_END
