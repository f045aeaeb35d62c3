/*
 * Profiler control of the runtime API (cudaProfilerStart, cudaProfilerStop),
 * for code that includes it on its own; the declarations live in
 * cuda_runtime_api.h.
 */
#ifndef __CUDA_PROFILER_API_H__
#define __CUDA_PROFILER_API_H__
#define QUORVANE_CUDA_PROFILER_API_H

#include "cuda_runtime_api.h"

#endif /* __CUDA_PROFILER_API_H__ */
