/*
 * Rounding modes of the device arithmetic intrinsics.
 */
#ifndef __DEVICE_TYPES_H__
#define __DEVICE_TYPES_H__
#define QUORVANE_CUDA_DEVICE_TYPES_H

#include "cuda_api/runtime_host_defines.h"

enum __device_builtin__ cudaRoundMode {
    cudaRoundNearest,
    cudaRoundZero,
    cudaRoundPosInf,
    cudaRoundMinInf
};

#endif /* __DEVICE_TYPES_H__ */
