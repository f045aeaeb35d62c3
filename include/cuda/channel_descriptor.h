/*
 * Channel-descriptor constructors (cudaCreateChannelDesc<T>() and the
 * half-precision helpers) for C++ code that includes them directly.
 */
#ifndef __CHANNEL_DESCRIPTOR_H__
#define __CHANNEL_DESCRIPTOR_H__
#define QUORVANE_CUDA_CHANNEL_DESCRIPTOR_H

#include "cuda_runtime_api.h"
#include "cuda_api/runtime_channel_descriptor.h"

#endif /* __CHANNEL_DESCRIPTOR_H__ */
