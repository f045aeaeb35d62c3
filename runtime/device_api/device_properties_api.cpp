// cudaGetDeviceProperties (both exports) and the driver's legacy record.
#include <cstring>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/api_call.h"
#include "foundation/capture_guard.h"
#include "foundation/initialized_context.h"
#include "device_api/device_lookup.h"
#include "device_api/device_properties_body.h"

namespace veldo::cuda {

void getDeviceProperties(cudaDeviceProp* prop, int device) {
  quorvane::checkNotCapturing("cudaGetDeviceProperties");
  quorvane::checkNotNull(prop, "prop");
  quorvane::Device& target = quorvane::deviceAt(quorvane::initializedLibraryContext(), device);
  // Filled aside, so that a failure leaves the caller's record untouched.
  cudaDeviceProp filled;
  target.getProperties(filled);
  std::memcpy(prop, &filled, sizeof filled);
}

void deviceGetProperties(CUdevprop* prop, int device) {
  quorvane::checkNotNull(prop, "prop");
  // Attributes 1 to 14, in field order; a failure leaves the fields before it
  // filled and the failing one zero.
  int* fields[] = {&prop->maxThreadsPerBlock, &prop->maxThreadsDim[0], &prop->maxThreadsDim[1],
                   &prop->maxThreadsDim[2],   &prop->maxGridSize[0],   &prop->maxGridSize[1],
                   &prop->maxGridSize[2],     &prop->sharedMemPerBlock, &prop->totalConstantMemory,
                   &prop->SIMDWidth,          &prop->memPitch,         &prop->regsPerBlock,
                   &prop->clockRate,          &prop->textureAlign};
  for (int index = 0; index < 14; ++index) {
    *fields[index] = 0;
    quorvane::Device& target = quorvane::deviceAt(quorvane::initializedLibraryContext(), device);
    *fields[index] = static_cast<int>(target.getAttribute(index + 1));
  }
}

} // namespace veldo::cuda

extern "C" {

QUORVANE_EXPORT cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
  return quorvane::runApiCallInline("cudaGetDeviceProperties",
                                    [&] { veldo::cuda::getDeviceProperties(prop, device); });
}

// The record is the same in both exports; the _v2 name is what applications
// built against 12.x reach.
QUORVANE_EXPORT cudaError_t cudaGetDeviceProperties_v2(cudaDeviceProp* prop, int device) {
  return quorvane::runApiCallInline("cudaGetDeviceProperties",
                                    [&] { veldo::cuda::getDeviceProperties(prop, device); });
}

QUORVANE_EXPORT CUresult cuDeviceGetProperties(CUdevprop* prop, CUdevice dev) {
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuDeviceGetProperties", [&] { veldo::cuda::deviceGetProperties(prop, dev); }));
}

} // extern "C"
