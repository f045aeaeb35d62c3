// Enabling and disabling access from the current context's device to the
// memory of a peer device, by device ordinal (runtime) or by the peer's
// context (driver). The counts behind them live in the peer device's links.
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/api_call.h"
#include "foundation/capture_guard.h"
#include "foundation/initialized_context.h"
#include "device_api/context_api_support.h"
#include "device_api/device_lookup.h"

namespace veldo::cuda {

using quorvane::ApiError;
using quorvane::Device;

namespace {

void checkFlagsZero(unsigned int flags) {
  if (flags != 0) throw ApiError(cudaErrorInvalidValue, "%s", "flags != 0");
}

/// The current context's device C starts to reach the memory of `peer`.
void enableAccessTo(Device& peer, Device& current) {
  if (!peer.enablePeerAccess(&current))
    throw ApiError(cudaErrorPeerAccessAlreadyEnabled, "%s", "Peer access already enabled.");
}

void disableAccessTo(Device& peer, Device& current) {
  if (!peer.disablePeerAccess(&current))
    throw ApiError(cudaErrorPeerAccessNotEnabled, "%s", "Peer access already disabled.");
}

/// Both contexts of a driver peer call, held for the call: the peer from
/// its handle, the current one as the other end, which must differ.
struct PeerContexts {
  quorvane::ContextUse peer;
  quorvane::ContextUse current;

  explicit PeerContexts(CUcontext peerContext)
      : peer(quorvane::ContextUse::live(contextOf(peerContext))), current(callingThreadContext()) {
    if (current.get() == peer.get())
      throw ApiError(cudaErrorDeviceUninitialized, "%s", "peerContext is the current context");
  }
};

} // namespace

void deviceEnablePeerAccess(int peerDevice, unsigned int flags) {
  quorvane::checkNotCapturing("cudaDeviceEnablePeerAccess");
  quorvane::LibraryContext& library = quorvane::initializedLibraryContext();
  Device& peer = quorvane::deviceAt(library, peerDevice, "peerDevice is out of range");
  checkFlagsZero(flags);
  quorvane::ContextUse current = callingThreadContext();
  enableAccessTo(peer, *current->device);
}

void deviceDisablePeerAccess(int peerDevice) {
  quorvane::checkNotCapturing("cudaDeviceDisablePeerAccess");
  quorvane::LibraryContext& library = quorvane::initializedLibraryContext();
  Device& peer = quorvane::deviceAt(library, peerDevice, "peerDevice is out of range");
  quorvane::ContextUse current = callingThreadContext();
  disableAccessTo(peer, *current->device);
}

/// The driver names a device the current one cannot reach as unsupported
/// rather than as an invalid device.
void ctxEnablePeerAccess(CUcontext peerContext, unsigned int flags) {
  PeerContexts contexts(peerContext);
  Device& peer = *contexts.peer->device;
  Device& current = *contexts.current->device;
  checkFlagsZero(flags);
  if (!quorvane::peerLinkOf(peer, current))
    throw ApiError(cudaErrorPeerAccessUnsupported, "%s", "Device is not a peer.");
  enableAccessTo(peer, current);
}

/// Access to a device that is no peer was never enabled.
void ctxDisablePeerAccess(CUcontext peerContext) {
  PeerContexts contexts(peerContext);
  Device& peer = *contexts.peer->device;
  Device& current = *contexts.current->device;
  if (!quorvane::peerLinkOf(peer, current))
    throw ApiError(cudaErrorPeerAccessNotEnabled, "%s", "Peer access already disabled.");
  disableAccessTo(peer, current);
}

} // namespace veldo::cuda

extern "C" {

QUORVANE_EXPORT cudaError_t cudaDeviceEnablePeerAccess(int peerDevice, unsigned int flags) {
  return quorvane::runApiCallInline("cudaDeviceEnablePeerAccess",
                                    [&] { veldo::cuda::deviceEnablePeerAccess(peerDevice, flags); });
}

QUORVANE_EXPORT cudaError_t cudaDeviceDisablePeerAccess(int peerDevice) {
  return quorvane::runApiCallInline("cudaDeviceDisablePeerAccess",
                                    [&] { veldo::cuda::deviceDisablePeerAccess(peerDevice); });
}

QUORVANE_EXPORT CUresult cuCtxEnablePeerAccess(CUcontext peerContext, unsigned int Flags) {
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuCtxEnablePeerAccess", [&] { veldo::cuda::ctxEnablePeerAccess(peerContext, Flags); }));
}

QUORVANE_EXPORT CUresult cuCtxDisablePeerAccess(CUcontext peerContext) {
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuCtxDisablePeerAccess", [&] { veldo::cuda::ctxDisablePeerAccess(peerContext); }));
}

} // extern "C"
