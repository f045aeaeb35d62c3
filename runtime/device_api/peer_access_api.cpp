// Enabling and disabling access from the current context's device to the
// memory of a peer device, by device ordinal (runtime) or by the peer's
// context (driver). The counts behind them live in the peer device's links.
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "core/foundation/api_call.h"
#include "core/foundation/capture_guard.h"
#include "core/foundation/initialized_context.h"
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

/// The peer context of a handle and the current context, both held for the
/// call; the current context must be another one.
struct PeerContexts {
  quorvane::ContextUse peer;
  quorvane::ContextUse current;
};

PeerContexts usePeerContexts(CUcontext peerContext) {
  PeerContexts contexts{quorvane::ContextUse::live(contextOf(peerContext)), callingThreadContext()};
  if (contexts.current.get() == contexts.peer.get())
    throw ApiError(cudaErrorDeviceUninitialized, "%s", "peerContext is the current context");
  return contexts;
}

} // namespace

void deviceEnablePeerAccess(int peerDevice, unsigned int flags) {
  quorvane::checkNotCapturing("cudaDeviceEnablePeerAccess");
  quorvane::LibraryContext& library = quorvane::initializedLibraryContext();
  Device& peer = quorvane::deviceAt(library, peerDevice, "peerDevice is out of range");
  checkFlagsZero(flags);
  enableAccessTo(peer, *callingThreadContext()->device);
}

void deviceDisablePeerAccess(int peerDevice) {
  quorvane::checkNotCapturing("cudaDeviceDisablePeerAccess");
  quorvane::LibraryContext& library = quorvane::initializedLibraryContext();
  Device& peer = quorvane::deviceAt(library, peerDevice, "peerDevice is out of range");
  disableAccessTo(peer, *callingThreadContext()->device);
}

/// The driver names a device the current one cannot reach as unsupported
/// rather than as an invalid device.
void ctxEnablePeerAccess(CUcontext peerContext, unsigned int flags) {
  PeerContexts contexts = usePeerContexts(peerContext);
  Device& peer = *contexts.peer->device;
  quorvane::CUDAContext* current = contexts.current.get();
  checkFlagsZero(flags);
  if (!quorvane::peerLinkOf(peer, *current->device))
    throw ApiError(cudaErrorPeerAccessUnsupported, "%s", "Device is not a peer.");
  enableAccessTo(peer, *current->device);
}

/// Access to a device that is no peer was never enabled.
void ctxDisablePeerAccess(CUcontext peerContext) {
  PeerContexts contexts = usePeerContexts(peerContext);
  Device& peer = *contexts.peer->device;
  quorvane::CUDAContext* current = contexts.current.get();
  if (!quorvane::peerLinkOf(peer, *current->device))
    throw ApiError(cudaErrorPeerAccessNotEnabled, "%s", "Peer access already disabled.");
  disableAccessTo(peer, *current->device);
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
