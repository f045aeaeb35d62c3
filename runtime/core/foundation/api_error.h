// The exception every failure inside the runtime is raised as.
#pragma once

#include <driver_types.h>
#include <veldo/exception.h>

namespace quorvane {

/// Carries the CUDA result code the API boundary returns for the failure.
using ApiError = veldo::ErrorCodeException<cudaError>;

} // namespace quorvane
