// Argument checks shared by the copy bodies: every failure is code 1, raised
// before the copy reaches a stream.
#pragma once

#include <cstdint>

#include <cuda.h>
#include <cuda_runtime_api.h>

#include "core/foundation/api_error.h"
#include "engine/copy_geometry.h"
#include "engine/stream.h"

namespace quorvane::copy_arguments {

[[noreturn]] inline void refuse(const char* text) { throw ApiError(cudaErrorInvalidValue, "%s", text); }

inline void requireNonNull(const void* pointer, const char* name) {
  if (!pointer) throw ApiError(cudaErrorInvalidValue, "`%s` is null", name);
}

using quorvane::multiplyAdd;

inline Stream::ApiKind kindOf(bool async) {
  return async ? Stream::ApiKind::asynchronous : Stream::ApiKind::synchronous;
}

} // namespace quorvane::copy_arguments
