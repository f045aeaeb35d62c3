/* The CUDA Driver API, as version 12.9 declares it (CUDA_VERSION 12090).
 *
 * Usable from C99/C11 and C++. Define CUDA_API_PER_THREAD_DEFAULT_STREAM
 * before including to bind the null stream of every stream-taking call to
 * the calling thread's default stream.
 *
 * QUORVANE_DRIVER_API_INTERNAL is for the code that defines the exported
 * entry points: it turns the name mapping off and declares the legacy
 * unversioned entry points. */
#ifndef QUORVANE_CUDA_CUDA_H
#define QUORVANE_CUDA_CUDA_H

#define CUDA_VERSION 12090

#include "bits/driver_types_core.h"
#include "bits/driver_result.h"
#include "bits/driver_device_types.h"
#include "bits/driver_context_types.h"
#include "bits/driver_stream_types.h"
#include "bits/driver_memory_types.h"
#include "bits/driver_texture_types.h"
#include "bits/driver_vmm_types.h"
#include "bits/driver_launch_types.h"
#include "bits/driver_interop_types.h"
#include "bits/driver_graph_types.h"

#include "bits/driver_functions_device.h"
#include "bits/driver_functions_memory.h"
#include "bits/driver_functions_vmm.h"
#include "bits/driver_functions_stream.h"
#include "bits/driver_functions_module.h"
#include "bits/driver_functions_graph.h"
#include "bits/driver_functions_texture.h"
#include "bits/driver_functions_per_thread.h"

#ifdef QUORVANE_DRIVER_API_INTERNAL
#  include "bits/driver_functions_legacy.h"
#else
#  include "bits/driver_api_names.h"
#endif

#endif /* QUORVANE_CUDA_CUDA_H */
