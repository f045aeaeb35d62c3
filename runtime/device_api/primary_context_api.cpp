// The primary-context entry points: retain, release, reset, state and flags.
#include <cuda.h>
#include <quorvane/export.h>

#include "foundation/api_result_call.h"
#include "context/primary_context.h"
#include "device_api/context_api_support.h"

namespace {

using veldo::cuda::driverCall;

} // namespace

extern "C" {

// pctx is checked before the primary context is retained, and the retained context goes back to
// the caller as the driver's opaque handle, by reinterpreting the returned pointer.
QUORVANE_EXPORT CUresult cuDevicePrimaryCtxRetain(CUcontext* pctx, CUdevice dev) {
  return driverCall("cuDevicePrimaryCtxRetain", [&] {
    veldo::cuda::checkNotNull(pctx, "pctx");
    *pctx = reinterpret_cast<CUcontext>(quorvane::retainPrimaryContext(dev));
  });
}

// The plain and _v2 release entry points make the same releasePrimaryContext call. The only
// difference is the second argument: false here and true in the _v2 one.
QUORVANE_EXPORT CUresult cuDevicePrimaryCtxRelease(CUdevice dev) {
  return driverCall("cuDevicePrimaryCtxRelease", [&] { quorvane::releasePrimaryContext(dev, false); });
}

QUORVANE_EXPORT CUresult cuDevicePrimaryCtxRelease_v2(CUdevice dev) {
  return driverCall("cuDevicePrimaryCtxRelease_v2", [&] { quorvane::releasePrimaryContext(dev, true); });
}

// Both reset entry points make the same resetPrimaryContext call.
QUORVANE_EXPORT CUresult cuDevicePrimaryCtxReset(CUdevice dev) {
  return driverCall("cuDevicePrimaryCtxReset", [&] { quorvane::resetPrimaryContext(dev); });
}

QUORVANE_EXPORT CUresult cuDevicePrimaryCtxReset_v2(CUdevice dev) {
  return driverCall("cuDevicePrimaryCtxReset", [&] { quorvane::resetPrimaryContext(dev); });
}

// Both output pointers are checked before the state is read, and active is reported as exactly 1
// or 0 from the state's boolean.
QUORVANE_EXPORT CUresult cuDevicePrimaryCtxGetState(CUdevice dev, unsigned int* flags, int* active) {
  return driverCall("cuDevicePrimaryCtxGetState", [&] {
    veldo::cuda::checkNotNull(flags, "flags");
    veldo::cuda::checkNotNull(active, "active");
    quorvane::PrimaryContextState state = quorvane::primaryContextState(dev);
    *flags = state.flags;
    *active = state.active ? 1 : 0;
  });
}

QUORVANE_EXPORT CUresult cuDevicePrimaryCtxSetFlags_v2(CUdevice, unsigned int) { return CUDA_SUCCESS; }

QUORVANE_EXPORT CUresult cuDevicePrimaryCtxSetFlags(CUdevice, unsigned int) { return CUDA_SUCCESS; }

} // extern "C"
