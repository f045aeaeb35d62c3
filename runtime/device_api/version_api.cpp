// Version queries: constant answers without a frame; they never start the
// runtime, so they answer even after a failed initialization.
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

namespace {

/// CUDA 12.9 in CUDA's encoding, major × 1000 + minor × 10.
constexpr int reportedVersion = 12090;

int writeVersion(int* version) {
  if (!version) return 1;
  *version = reportedVersion;
  return 0;
}

} // namespace

extern "C" {

QUORVANE_EXPORT cudaError_t cudaRuntimeGetVersion(int* runtimeVersion) {
  return static_cast<cudaError_t>(writeVersion(runtimeVersion));
}

QUORVANE_EXPORT cudaError_t cudaDriverGetVersion(int* driverVersion) {
  return static_cast<cudaError_t>(writeVersion(driverVersion));
}

QUORVANE_EXPORT CUresult cuDriverGetVersion(int* driverVersion) {
  return static_cast<CUresult>(writeVersion(driverVersion));
}

} // extern "C"
