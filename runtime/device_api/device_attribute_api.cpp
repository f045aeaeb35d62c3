// cuDeviceGetAttribute, cudaDeviceGetAttribute and cuDeviceComputeCapability.
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/api_call.h"
#include "foundation/initialized_context.h"
#include "device_api/device_lookup.h"

namespace veldo::cuda {
namespace {

/// Answers the driver gives without a device: they neither initialize the
/// runtime nor check the ordinal.
bool answerWithoutDevice(int attribute, int& value) {
  // These answers come before any initialization or device lookup, so they succeed even for an
  // invalid ordinal. value is written only when true is returned.
  switch (attribute) {
  case 102: value = 1; return true; // virtual memory management
  case 103: case 104: case 105:     // shareable handle types
  case 132:                         // multicast
  case 135:                         // D3D12 CIG
    value = 0;
    return true;
  default: return false;
  }
}

} // namespace

/// Clears the output first, so that a failure leaves 0 in it.
void deviceGetAttribute(int* value, int attribute, int device) {
  // Used by the runtime entry point directly and by the driver one after answerWithoutDevice
  // declines. Zeroing before initialization and the lookup means any failure there leaves 0, and
  // so does a refused attribute, which getAttribute throws for.
  quorvane::checkNotNull(value, "value");
  *value = 0;
  quorvane::Device& target = quorvane::deviceAt(quorvane::initializedLibraryContext(), device);
  *value = static_cast<int>(target.getAttribute(attribute));
}

void driverDeviceGetAttribute(int* value, int attribute, int device) {
  quorvane::checkNotNull(value, "pi");
  // Only the driver entry point takes this shortcut; cudaDeviceGetAttribute always looks the
  // device up.
  if (answerWithoutDevice(attribute, *value)) return;
  deviceGetAttribute(value, attribute, device);
}

// Each output is zeroed just before its own lookup, so a failure while reading minor leaves major
// already written. Ids 75 and 76 are the table's major and minor rows, which split the stored
// capability: 90 gives 9 and 0.
void deviceComputeCapability(int* major, int* minor, int device) {
  quorvane::checkNotNull(major, "major");
  quorvane::checkNotNull(minor, "minor");
  *major = 0;
  quorvane::LibraryContext& context = quorvane::initializedLibraryContext();
  *major = static_cast<int>(quorvane::deviceAt(context, device).getAttribute(75));
  *minor = 0;
  *minor = static_cast<int>(quorvane::deviceAt(context, device).getAttribute(76));
}

} // namespace veldo::cuda

extern "C" {

QUORVANE_EXPORT CUresult cuDeviceGetAttribute(int* pi, CUdevice_attribute attrib, CUdevice dev) {
  return static_cast<CUresult>(quorvane::runApiCallInline("cuDeviceGetAttribute", [&] {
    veldo::cuda::driverDeviceGetAttribute(pi, static_cast<int>(attrib), dev);
  }));
}

QUORVANE_EXPORT cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device) {
  return quorvane::runApiCallInline("cudaDeviceGetAttribute", [&] {
    veldo::cuda::deviceGetAttribute(value, static_cast<int>(attr), device);
  });
}

QUORVANE_EXPORT CUresult cuDeviceComputeCapability(int* major, int* minor, CUdevice dev) {
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuDeviceComputeCapability", [&] { veldo::cuda::deviceComputeCapability(major, minor, dev); }));
}

} // extern "C"
