/*
 * The device functions (intrinsics, synchronization, math), which a CUDA
 * compile sees through cuda_runtime.h; code that includes this header for
 * them gets the same.
 */
#ifndef __DEVICE_FUNCTIONS_H__
#define __DEVICE_FUNCTIONS_H__
#define QUORVANE_DEVICE_FUNCTIONS_H

#include "cuda_runtime.h"

#endif /* __DEVICE_FUNCTIONS_H__ */
