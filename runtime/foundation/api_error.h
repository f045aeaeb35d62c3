// The exception every failure inside the runtime is raised as.
#pragma once

#include <driver_types.h>
#include <veldo/exception.h>

namespace quorvane {

/// Carries the CUDA result code the API boundary returns for the failure.
using ApiError = veldo::ErrorCodeException<cudaError>;

/// Code 1 "`%s` is null" naming the parameter.
inline void checkNotNull(const void* pointer, const char* name) {
  if (!pointer) [[unlikely]]
    throw ApiError(cudaErrorInvalidValue, "`%s` is null", name);
}

/// Code 1 "invalid argument" with `text`.
[[noreturn]] inline void refuseValue(const char* text) { throw ApiError(cudaErrorInvalidValue, "%s", text); }

} // namespace quorvane
