// Plain memory operations of the HSA runtime.
#pragma once

#include "hsa/status.h"

QV_HSA_EXTERN_C_BEGIN

hsa_status_t hsa_memory_copy(void* dst, const void* src, size_t size);
/// Writes `count` 32-bit words of `value` from `ptr`, which must be 4-byte aligned.
hsa_status_t hsa_amd_memory_fill(void* ptr, uint32_t value, size_t count);

QV_HSA_EXTERN_C_END
