// The driver's allocation and host-memory entry points: each runs the body
// of its runtime counterpart under the driver frame.
#include <cstdint>
#include <functional>

#include <cuda.h>
#include <quorvane/export.h>

#include "foundation/api_call.h"
#include "memory/address_cast.h"
#include "memory/api/allocation_bodies.h"

namespace {

/// The shared frame with driver flavour.
template <typename Body> CUresult driverCall(const char* apiName, Body&& body) {
  std::function<void()> function = std::forward<Body>(body);
  return static_cast<CUresult>(quorvane::runApiCall(apiName, function, 0));
}

/// Runs a runtime body whose output is a void* against a CUdeviceptr
/// output: what the body wrote lands there, also when it then fails. A null
/// output reaches the body as null, so that its check names it.
template <typename Body> void withDeviceOutput(CUdeviceptr* out, Body&& body) {
  if (!out) return body(static_cast<void**>(nullptr));
  void* address = quorvane::addressPointer(*out);
  try {
    body(&address);
  } catch (...) {
    *out = reinterpret_cast<std::uintptr_t>(address);
    throw;
  }
  *out = reinterpret_cast<std::uintptr_t>(address);
}

} // namespace

extern "C" {

QUORVANE_EXPORT CUresult cuMemAlloc_v2(CUdeviceptr* dptr, size_t bytesize) {
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuMemAlloc_v2", [&] { withDeviceOutput(dptr, [&](void** out) { veldo::cuda::malloc(out, bytesize); }); }));
}

QUORVANE_EXPORT CUresult cuMemAllocPitch_v2(CUdeviceptr* dptr, size_t* pPitch, size_t WidthInBytes, size_t Height,
                                            unsigned int) {
  return driverCall("cuMemAllocPitch", [=] {
    withDeviceOutput(dptr, [&](void** out) { veldo::cuda::mallocPitch(out, pPitch, WidthInBytes, Height); });
  });
}

QUORVANE_EXPORT CUresult cuMemFree_v2(CUdeviceptr dptr) {
  return driverCall("cuMemFree", [=] { veldo::cuda::free(quorvane::addressPointer(dptr)); });
}

QUORVANE_EXPORT CUresult cuMemAllocHost_v2(void** pp, size_t bytesize) {
  return driverCall("cuMemAllocHost", [=] { veldo::cuda::hostAlloc(pp, bytesize, 0); });
}

QUORVANE_EXPORT CUresult cuMemHostAlloc(void** pp, size_t bytesize, unsigned int Flags) {
  return driverCall("cuMemHostAlloc", [=] { veldo::cuda::hostAlloc(pp, bytesize, Flags); });
}

QUORVANE_EXPORT CUresult cuMemFreeHost(void* p) {
  return driverCall("cuMemFreeHost", [=] { veldo::cuda::freeHost(p); });
}

QUORVANE_EXPORT CUresult cuMemAllocManaged(CUdeviceptr* dptr, size_t bytesize, unsigned int flags) {
  return driverCall("cuMemAllocManaged", [=] {
    withDeviceOutput(dptr, [&](void** out) { veldo::cuda::mallocManaged(out, bytesize, flags); });
  });
}

QUORVANE_EXPORT CUresult cuMemHostRegister_v2(void* p, size_t bytesize, unsigned int Flags) {
  return driverCall("cuMemHostRegister", [=] { veldo::cuda::hostRegister(p, bytesize, Flags); });
}

QUORVANE_EXPORT CUresult cuMemHostRegister(void* p, size_t bytesize, unsigned int Flags) {
  return cuMemHostRegister_v2(p, bytesize, Flags);
}

QUORVANE_EXPORT CUresult cuMemHostUnregister(void* p) {
  return driverCall("cuMemHostUnregister", [=] { veldo::cuda::hostUnregister(p); });
}

QUORVANE_EXPORT CUresult cuMemHostGetDevicePointer_v2(CUdeviceptr* pdptr, void* p, unsigned int Flags) {
  return driverCall("cuMemHostGetDevicePointer", [=] {
    withDeviceOutput(pdptr, [&](void** out) { veldo::cuda::hostGetDevicePointer(out, p, Flags); });
  });
}

QUORVANE_EXPORT CUresult cuMemHostGetFlags(unsigned int* pFlags, void* p) {
  return driverCall("cuMemHostGetFlags", [=] { veldo::cuda::hostGetFlags(pFlags, p); });
}

} // extern "C"
