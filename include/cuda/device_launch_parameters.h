/*
 * The built-in variables of device code (threadIdx, blockIdx, blockDim,
 * gridDim, warpSize), which a CUDA compiler provides by itself; code that
 * includes this header for them gets the runtime API with them.
 */
#ifndef __DEVICE_LAUNCH_PARAMETERS_H__
#define __DEVICE_LAUNCH_PARAMETERS_H__
#define QUORVANE_DEVICE_LAUNCH_PARAMETERS_H

#include "cuda_runtime.h"

#endif /* __DEVICE_LAUNCH_PARAMETERS_H__ */
