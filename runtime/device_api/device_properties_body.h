// The properties body, shared with the UUID and LUID queries.
#pragma once

#include <cuda_runtime_api.h>

namespace veldo::cuda {

/// Capture guard naming "cudaGetDeviceProperties", null check of `prop`,
/// initialization, range check; writes `prop` only once the whole record is
/// filled.
void getDeviceProperties(cudaDeviceProp* prop, int device);

} // namespace veldo::cuda
