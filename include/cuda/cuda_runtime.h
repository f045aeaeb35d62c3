/*
 * The runtime API for applications: the C declarations of
 * cuda_runtime_api.h plus the host-side helpers an application expects
 * next to them (vector and descriptor constructors) and, for C++, the
 * typed template forms of the entry points; in a CUDA compile, also the
 * device-side API.
 */
#ifndef __CUDA_RUNTIME_H__
#define __CUDA_RUNTIME_H__
#define QUORVANE_CUDA_RUNTIME_H

#include "builtin_types.h"
#include "cuda_runtime_api.h"
#include "library_types.h"
#include "cuda_api/runtime_inline_functions.h"

#ifdef __cplusplus
/* The templates forward to deprecated entry points without using them themselves. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include "cuda_api/runtime_channel_descriptor.h"
#include "cuda_api/runtime_cxx_graph.h"
#include "cuda_api/runtime_cxx_launch.h"
#include "cuda_api/runtime_cxx_memory.h"
#pragma GCC diagnostic pop
#endif

/* A CUDA compile also sees the device-side API, as every .cu file does. */
#if defined(__CUDACC__) && defined(__cplusplus)
#include "cuda_api/device_runtime.h"
#endif

#endif /* __CUDA_RUNTIME_H__ */
