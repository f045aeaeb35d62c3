/*
 * Channel-descriptor constructors (cudaCreateChannelDesc<T>() and the
 * half-precision helpers) for C++ code that includes them directly.
 */
#ifndef QUORVANE_CUDA_CHANNEL_DESCRIPTOR_H
#define QUORVANE_CUDA_CHANNEL_DESCRIPTOR_H

#include "cuda_runtime_api.h"
#include "cuda_api/runtime_channel_descriptor.h"

#endif /* QUORVANE_CUDA_CHANNEL_DESCRIPTOR_H */
