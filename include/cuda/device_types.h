/*
 * Rounding modes of the device arithmetic intrinsics.
 */
#ifndef QUORVANE_CUDA_DEVICE_TYPES_H
#define QUORVANE_CUDA_DEVICE_TYPES_H

#include "cuda_api/runtime_host_defines.h"

enum __device_builtin__ cudaRoundMode {
    cudaRoundNearest,
    cudaRoundZero,
    cudaRoundPosInf,
    cudaRoundMinInf
};

#endif /* QUORVANE_CUDA_DEVICE_TYPES_H */
