// Shared basics of the HSA runtime declarations: C linkage and a layout check
// that works from both C and C++.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define QV_HSA_EXTERN_C_BEGIN extern "C" {
#define QV_HSA_EXTERN_C_END }
#define QV_HSA_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#include <stdbool.h>
#define QV_HSA_EXTERN_C_BEGIN
#define QV_HSA_EXTERN_C_END
#define QV_HSA_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
