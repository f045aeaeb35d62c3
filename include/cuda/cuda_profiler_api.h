/*
 * Profiler control of the runtime API (cudaProfilerStart, cudaProfilerStop),
 * for code that includes it on its own; the declarations live in
 * cuda_runtime_api.h.
 */
#ifndef QUORVANE_CUDA_PROFILER_API_H
#define QUORVANE_CUDA_PROFILER_API_H

#include "cuda_runtime_api.h"

#endif /* QUORVANE_CUDA_PROFILER_API_H */
