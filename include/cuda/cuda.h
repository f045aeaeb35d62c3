/* The CUDA Driver API, as version 12.9 declares it (CUDA_VERSION 12090).
 *
 * Usable from C99/C11 and C++. Define CUDA_API_PER_THREAD_DEFAULT_STREAM
 * before including to bind the null stream of every stream-taking call to
 * the calling thread's default stream.
 *
 * QUORVANE_DRIVER_API_INTERNAL is for the code that defines the exported
 * entry points: it turns the name mapping off and declares the legacy
 * unversioned entry points. */
#ifndef __cuda_cuda_h__
#define __cuda_cuda_h__
#define QUORVANE_CUDA_CUDA_H

#define CUDA_VERSION 12090

#include "cuda_api/driver_types_core.h"
#include "cuda_api/driver_result.h"
#include "cuda_api/driver_device_types.h"
#include "cuda_api/driver_context_types.h"
#include "cuda_api/driver_stream_types.h"
#include "cuda_api/driver_memory_types.h"
#include "cuda_api/driver_texture_types.h"
#include "cuda_api/driver_vmm_types.h"
#include "cuda_api/driver_launch_types.h"
#include "cuda_api/driver_interop_types.h"
#include "cuda_api/driver_graph_types.h"

#include "cuda_api/driver_functions_device.h"
#include "cuda_api/driver_functions_memory.h"
#include "cuda_api/driver_functions_vmm.h"
#include "cuda_api/driver_functions_stream.h"
#include "cuda_api/driver_functions_module.h"
#include "cuda_api/driver_functions_graph.h"
#include "cuda_api/driver_functions_texture.h"
#include "cuda_api/driver_functions_per_thread.h"

#ifdef QUORVANE_DRIVER_API_INTERNAL
#  include "cuda_api/driver_functions_legacy.h"
#else
#  include "cuda_api/driver_api_names.h"
#endif

#endif /* __cuda_cuda_h__ */
