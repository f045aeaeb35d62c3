// The driver's multicast objects, which the runtime does not support: the
// entry points exist so that applications link, check their pointer
// arguments and do nothing else. No multicast object is ever made, so
// creation hands back the null handle.
#include <cstdint>
#include <functional>

#include <cuda.h>
#include <quorvane/export.h>

#include "foundation/api_call.h"
#include "device_api/device_lookup.h"

namespace {

/// The shared frame with driver flavour: a failure is logged and returned,
/// the last error stays as it was.
CUresult multicastCall(const char* apiName, std::function<void()> body) {
  return static_cast<CUresult>(quorvane::runApiCall(apiName, body, 0));
}

} // namespace

extern "C" {

QUORVANE_EXPORT CUresult cuMulticastCreate(CUmemGenericAllocationHandle* mcHandle,
                                           const CUmulticastObjectProp* prop) {
  return multicastCall("cuMulticastCreate", [=] {
    quorvane::checkNotNull(mcHandle, "mcHandle");
    quorvane::checkNotNull(prop, "prop");
    *mcHandle = 0;
  });
}

QUORVANE_EXPORT CUresult cuMulticastAddDevice(CUmemGenericAllocationHandle, CUdevice) {
  return multicastCall("cuMulticastAddDevice", [] {});
}

QUORVANE_EXPORT CUresult cuMulticastBindMem(CUmemGenericAllocationHandle, size_t, CUmemGenericAllocationHandle,
                                            size_t, size_t, unsigned long long) {
  return multicastCall("cuMulticastBindMem", [] {});
}

QUORVANE_EXPORT CUresult cuMulticastBindAddr(CUmemGenericAllocationHandle, size_t, CUdeviceptr, size_t,
                                             unsigned long long) {
  return multicastCall("cuMulticastBindAddr", [] {});
}

QUORVANE_EXPORT CUresult cuMulticastUnbind(CUmemGenericAllocationHandle, CUdevice, size_t, size_t) {
  return multicastCall("cuMulticastUnbind", [] {});
}

/// Leaves the output as it was.
QUORVANE_EXPORT CUresult cuMulticastGetGranularity(size_t* granularity, const CUmulticastObjectProp* prop,
                                                   CUmulticastGranularity_flags) {
  return multicastCall("cuMulticastGetGranularity", [=] {
    quorvane::checkNotNull(granularity, "granularity");
    quorvane::checkNotNull(prop, "prop");
  });
}

} // extern "C"
