// The inline call frame with the result type of each API, for entry points
// that run their body directly.
#pragma once

#include <utility>

#include <cuda.h>
#include <cuda_runtime_api.h>

#include "foundation/api_call.h"

namespace veldo::cuda {

template <typename Body> CUresult driverCall(const char* apiName, Body&& body) {
  return static_cast<CUresult>(quorvane::runApiCallInline(apiName, std::forward<Body>(body)));
}

template <typename Body> cudaError_t runtimeCall(const char* apiName, Body&& body) {
  return quorvane::runApiCallInline(apiName, std::forward<Body>(body));
}

} // namespace veldo::cuda
