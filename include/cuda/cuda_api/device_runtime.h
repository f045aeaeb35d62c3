/*
 * What cuda_runtime.h adds for a CUDA compile (__CUDACC__, C++): <cmath>
 * and <cstdlib> for host and device code, min and max, and the device-side
 * API: memcpy, memset and placement new, atomics, integer and bit
 * intrinsics, conversions and arithmetic with a named rounding, the math
 * functions, warp primitives, block votes and texture fetches.
 *
 * These are written over a small target layer. AMDGPU device compiles take
 * the one here; a compiler that runs device code elsewhere (the CPU twins
 * of the test compiler) defines QUORVANE_DEVICE_TARGET_HOST and provides its
 * own beforehand. Either way the compiler defines threadIdx, blockIdx,
 * blockDim, gridDim, warpSize, __syncthreads and the __threadfence family.
 */
#ifndef QUORVANE_CUDA_BITS_DEVICE_RUNTIME_H
#define QUORVANE_CUDA_BITS_DEVICE_RUNTIME_H

#include <cmath>
#include <cstdlib>

#if !defined(QUORVANE_DEVICE_TARGET_HOST)
#include "device_target_amdgpu.h"
#include "device_math_amdgpu.h"
#include "device_texture_amdgpu.h"
#endif

#include "device_min_max.h"
#include "device_memory_functions.h"
#include "device_atomics.h"
#include "device_intrinsics.h"
#include "device_rounding.h"
#include "device_math.h"
#include "device_warp.h"
#include "device_block.h"
#include "device_texture.h"

#endif /* QUORVANE_CUDA_BITS_DEVICE_RUNTIME_H */
