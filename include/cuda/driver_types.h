/*
 * Types of the CUDA runtime API (version 12.9 layouts): result codes,
 * handles, enumerations and structures shared by the runtime entry points.
 */
#ifndef __DRIVER_TYPES_H__
#define __DRIVER_TYPES_H__
#define QUORVANE_CUDA_DRIVER_TYPES_H

#include "cuda_api/runtime_host_defines.h"
#include "cuda_api/runtime_errors.h"
#include "cuda_api/runtime_handles.h"
#include "cuda_api/runtime_flags.h"
#include "vector_types.h"
#include "cuda_api/runtime_device_types.h"
#include "cuda_api/runtime_memory_types.h"
#include "cuda_api/runtime_array_types.h"
#include "cuda_api/runtime_launch_types.h"
#include "cuda_api/runtime_interop_types.h"
#include "cuda_api/runtime_graph_types.h"
#include "cuda_api/runtime_context_types.h"

#endif /* __DRIVER_TYPES_H__ */
