/*
 * The CUDA runtime API as version 12.9 declares it: types, the version and
 * per-thread-stream macros, and every runtime entry point.
 */
#ifndef __CUDA_RUNTIME_API_H__
#define __CUDA_RUNTIME_API_H__
#define QUORVANE_CUDA_RUNTIME_API_H

#include <stddef.h>

#include "driver_types.h"
#include "surface_types.h"
#include "texture_types.h"
#include "vector_types.h"

/* Must come before the prototypes: it renames the declared entry points. */
#include "cuda_api/runtime_api_names.h"

#ifdef __cplusplus
extern "C" {
#endif

#include "cuda_api/runtime_api_device.h"
#include "cuda_api/runtime_api_stream.h"
#include "cuda_api/runtime_api_memory.h"
#include "cuda_api/runtime_api_launch.h"
#include "cuda_api/runtime_api_graph.h"
#include "cuda_api/runtime_api_texture.h"

#ifdef __cplusplus
}
#endif

#endif /* __CUDA_RUNTIME_API_H__ */
