// The inline API frame as the graph entry points of each API return it.
#pragma once

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/api_result_call.h"

/// One entry point of each API over one body, for entry points whose
/// parameters have the same types in both APIs (their handles are shared).
#define QUORVANE_GRAPH_EXPORTS(driverName, runtimeName, params, ...)                                          \
  QUORVANE_EXPORT CUresult driverName params {                                                                \
    return veldo::cuda::driverCall(#driverName, [&] { __VA_ARGS__; });                                        \
  }                                                                                                           \
  QUORVANE_EXPORT cudaError_t runtimeName params {                                                            \
    return veldo::cuda::runtimeCall(#runtimeName, [&] { __VA_ARGS__; });                                      \
  }
