/*
 * Execution-space qualifiers and calling-convention macros, for code that
 * includes them directly.
 */
#ifndef QUORVANE_CUDA_HOST_DEFINES_H
#define QUORVANE_CUDA_HOST_DEFINES_H

#include "cuda_api/runtime_host_defines.h"

#endif /* QUORVANE_CUDA_HOST_DEFINES_H */
