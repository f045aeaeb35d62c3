// The shared call frame as the texture and tensor-map entry points of each
// API use it.
#pragma once

#include <functional>

#include <cuda.h>
#include <driver_types.h>

#include "foundation/api_call.h"

namespace veldo::cuda {

inline CUresult driverApiCall(const char* apiName, std::function<void()> body) {
  return static_cast<CUresult>(quorvane::runApiCall(apiName, body, 0));
}

inline cudaError_t runtimeApiCall(const char* apiName, std::function<void()> body) {
  return quorvane::runApiCall(apiName, body, 1);
}

} // namespace veldo::cuda
