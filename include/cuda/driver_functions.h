/*
 * Builders of the copy descriptors (make_cudaPitchedPtr, make_cudaPos,
 * make_cudaExtent), for code that includes them without cuda_runtime.h.
 */
#ifndef __DRIVER_FUNCTIONS_H__
#define __DRIVER_FUNCTIONS_H__
#define QUORVANE_CUDA_DRIVER_FUNCTIONS_H

#include "cuda_api/runtime_inline_functions.h"

#endif /* __DRIVER_FUNCTIONS_H__ */
