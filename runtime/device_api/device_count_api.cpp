// Counting the devices and turning an ordinal into a driver device handle.
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/api_call.h"
#include "foundation/initialized_context.h"

namespace veldo::cuda {
void getDeviceCount(int* count) {
  quorvane::checkNotNull(count, "count");
  *count = static_cast<int>(quorvane::initializedLibraryContext().devices.size());
}

void deviceGet(CUdevice* device, int ordinal) {
  // Argument checks come first, so that they fail without starting the
  // runtime.
  quorvane::checkNotNull(device, "device");
  if (ordinal < 0) throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "ordinal < 0");
  std::size_t count = quorvane::initializedLibraryContext().devices.size();
  if (static_cast<std::size_t>(ordinal) >= count)
    throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "ordinal >= device count");
  *device = ordinal;
}

} // namespace veldo::cuda

extern "C" {

QUORVANE_EXPORT CUresult cuDeviceGetCount(int* count) {
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuDeviceGetCount", [&] { veldo::cuda::getDeviceCount(count); }));
}

QUORVANE_EXPORT cudaError_t cudaGetDeviceCount(int* count) {
  return quorvane::runApiCallInline("cudaGetDeviceCount",
                                    [&] { veldo::cuda::getDeviceCount(count); });
}

QUORVANE_EXPORT CUresult cuDeviceGet(CUdevice* device, int ordinal) {
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuDeviceGet", [&] { veldo::cuda::deviceGet(device, ordinal); }));
}

} // extern "C"
