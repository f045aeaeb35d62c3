// Force-included into every compile of a CUDA source by scripts/cuda-compile.
// The same source is compiled three ways: for the host (kernels become
// launch stubs), for each AMDGPU architecture (QVCC_DEVICE) and for the host
// again as CPU twins of the kernels (QVCC_TWIN). This header gives CUDA's
// device-side vocabulary a meaning in each, then includes the runtime API as
// CUDA compilers do implicitly, with the device-side API over the AMDGPU
// target layer in device passes and over the twins' in the others.
#pragma once

// What a CUDA compiler says of itself: the CUDA version whose API it
// speaks. __CUDA_ARCH__ comes from the command line of the device passes.
#define __CUDACC__ 1
#define __CUDACC_VER_MAJOR__ 12
#define __CUDACC_VER_MINOR__ 9
#define __CUDACC_VER_BUILD__ 0

#define __host__ __attribute__((host))
#define __device__ __attribute__((device))
#define __global__ __attribute__((global))
#define __constant__ __attribute__((constant))
#define __managed__ __attribute__((managed))
#ifdef QVCC_TWIN
// Twins give shared variables one copy per work-group (see ir/twin_rewrites.cpp).
#define __shared__ __attribute__((shared, annotate("qvcc.shared")))
#else
#define __shared__ __attribute__((shared))
#endif
#ifdef QVCC_DEVICE
// The AMDGPU back end takes a kernel's largest block from its flat
// work-group size; the compiler copies it into the kernel information,
// where launches and attribute queries read it. The blocks-per-multiprocessor
// hint has no counterpart that changes what runs.
#define __launch_bounds__(...) QVCC_LAUNCH_BOUNDS(__VA_ARGS__, 0)
#define QVCC_LAUNCH_BOUNDS(maxThreads, ...) __attribute__((amdgpu_flat_work_group_size(1, maxThreads)))
#else
#define __launch_bounds__(...) __attribute__((launch_bounds(__VA_ARGS__)))
#endif
#define __forceinline__ __inline__ __attribute__((always_inline))
// __noinline__ is no macro: clang takes it as a keyword in CUDA and HIP
// compiles, alone as CUDA code writes it and inside __attribute__((...)) as
// the C++ standard library's headers do, which a macro would break.
#define __restrict__ __restrict

#include <stddef.h>
#include <stdint.h>

#include <vector_types.h>

// The host side's launch interface, implemented by the adapter library.
typedef struct CUstream_st* qvccStream;
extern "C" int __hipPushCallConfiguration(dim3 grid, dim3 block, size_t sharedMem = 0, qvccStream stream = 0);
extern "C" int __hipPopCallConfiguration(dim3* grid, dim3* block, size_t* sharedMem, qvccStream* stream);
extern "C" int hipLaunchKernel(const void* hostFunction, dim3 grid, dim3 block, void** args, size_t sharedMem,
                               qvccStream stream);

#include "qvcc/device_builtins.h"
#ifndef QVCC_DEVICE
#include "qvcc/device_target_twin.h"
#endif
#include "qvcc/device_trap.h"

#include <cuda_runtime.h>
