/*
 * Types of the CUDA runtime API (version 12.9 layouts): result codes,
 * handles, enumerations and structures shared by the runtime entry points.
 */
#ifndef QUORVANE_CUDA_DRIVER_TYPES_H
#define QUORVANE_CUDA_DRIVER_TYPES_H

#include "bits/runtime_host_defines.h"
#include "bits/runtime_errors.h"
#include "bits/runtime_handles.h"
#include "bits/runtime_flags.h"
#include "vector_types.h"
#include "bits/runtime_device_types.h"
#include "bits/runtime_memory_types.h"
#include "bits/runtime_array_types.h"
#include "bits/runtime_launch_types.h"
#include "bits/runtime_interop_types.h"
#include "bits/runtime_graph_types.h"
#include "bits/runtime_context_types.h"

#endif /* QUORVANE_CUDA_DRIVER_TYPES_H */
