// Process-wide system events (GPU memory faults, hardware exceptions, memory
// errors) and their handler registration.
#pragma once

#include "hsa/agent.h"

QV_HSA_EXTERN_C_BEGIN

typedef enum {
  // The event type selects which member of the hsa_amd_event_t union holds the payload; reading
  // any other member is meaningless.
  HSA_AMD_GPU_MEMORY_FAULT_EVENT = 0,
  HSA_AMD_GPU_HW_EXCEPTION_EVENT = 1,
  HSA_AMD_GPU_MEMORY_ERROR_EVENT = 2,
} hsa_amd_event_type_t;

/// Bits of hsa_amd_gpu_memory_fault_info_t::fault_reason_mask.
typedef enum {
  // Reasons are bit flags and can combine, so a mask of 0x5 means the page was not present and the
  // access was no-execute.
  HSA_AMD_MEMORY_FAULT_PAGE_NOT_PRESENT = 0x1,
  HSA_AMD_MEMORY_FAULT_READ_ONLY = 0x2,
  HSA_AMD_MEMORY_FAULT_NX = 0x4,
  HSA_AMD_MEMORY_FAULT_HOST_ONLY = 0x8,
  HSA_AMD_MEMORY_FAULT_DRAMECC = 0x10,
  HSA_AMD_MEMORY_FAULT_IMPRECISE = 0x20,
  HSA_AMD_MEMORY_FAULT_SRAMECC = 0x40,
  // The hang reason uses the top bit, far from the low fault-kind bits, so masks test it
  // separately.
  HSA_AMD_MEMORY_FAULT_HANG = 0x80000000u,
} hsa_amd_memory_fault_reason_t;

typedef enum {
  HSA_AMD_HW_EXCEPTION_RESET_TYPE_OTHER = 0x1,
} hsa_amd_hw_exception_reset_type_t;

typedef enum {
  HSA_AMD_HW_EXCEPTION_CAUSE_GPU_HANG = 0x1,
  HSA_AMD_HW_EXCEPTION_CAUSE_ECC = 0x2,
} hsa_amd_hw_exception_reset_cause_t;

typedef enum {
  HSA_AMD_MEMORY_ERROR_MEMORY_IN_USE = 0x1,
} hsa_amd_memory_error_reason_t;

// The record is 24 bytes: the 8-byte agent handle, the 8-byte address at byte 8, the 4-byte mask
// at byte 16, then 4 bytes of padding to keep 8-byte alignment.
typedef struct hsa_amd_gpu_memory_fault_info_s {
  hsa_agent_t agent;
  uint64_t virtual_address;
  uint32_t fault_reason_mask;
} hsa_amd_gpu_memory_fault_info_t;

// The record is 16 bytes: the agent handle, then the two 4-byte enums at bytes 8 and 12.
typedef struct hsa_amd_gpu_hw_exception_info_s {
  hsa_agent_t agent;
  hsa_amd_hw_exception_reset_type_t reset_type;
  hsa_amd_hw_exception_reset_cause_t reset_cause;
} hsa_amd_gpu_hw_exception_info_t;

typedef struct hsa_amd_gpu_memory_error_info_s {
  hsa_agent_t agent;
  uint64_t virtual_address;
  uint32_t error_reason_mask;
} hsa_amd_gpu_memory_error_info_t;

// The 4-byte type is padded to 8 so the payload, whose agent handle needs 8-byte alignment, starts
// at byte 8.
typedef struct hsa_amd_event_s {
  hsa_amd_event_type_t event_type;
  union {
    hsa_amd_gpu_memory_fault_info_t memory_fault;
    hsa_amd_gpu_hw_exception_info_t hw_exception;
    hsa_amd_gpu_memory_error_info_t memory_error;
  };
} hsa_amd_event_t;

QV_HSA_STATIC_ASSERT(sizeof(hsa_amd_gpu_memory_fault_info_t) == 24, "memory fault record is 24 bytes");
QV_HSA_STATIC_ASSERT(sizeof(hsa_amd_gpu_hw_exception_info_t) == 16, "hardware exception record is 16 bytes");
QV_HSA_STATIC_ASSERT(sizeof(hsa_amd_gpu_memory_error_info_t) == 24, "memory error record is 24 bytes");
QV_HSA_STATIC_ASSERT(offsetof(hsa_amd_event_t, memory_fault) == 8, "payload at byte 8");
QV_HSA_STATIC_ASSERT(offsetof(hsa_amd_gpu_memory_fault_info_t, fault_reason_mask) == 16, "mask at byte 16");
QV_HSA_STATIC_ASSERT(offsetof(hsa_amd_gpu_hw_exception_info_t, reset_cause) == 12, "cause at byte 12");

// The handler gets the runtime's event record and the `data` pointer given at registration, and
// returns a status to the runtime.
typedef hsa_status_t (*hsa_amd_system_event_callback_t)(const hsa_amd_event_t* event, void* data);

/// Handlers are called on a runtime thread, in registration order.
hsa_status_t hsa_amd_register_system_event_handler(hsa_amd_system_event_callback_t callback, void* data);

QV_HSA_EXTERN_C_END
