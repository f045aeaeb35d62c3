// Enabling and disabling access from the current context to the memory of
// another device's context: the peer device's primary context (runtime) or a
// context by its handle (driver). The accesses are the contexts' own
// (context_peer_access.h): they end with either context.
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/api_call.h"
#include "foundation/capture_guard.h"
#include "foundation/initialized_context.h"
#include "context/context_peer_access.h"
#include "context/primary_context.h"
#include "device_api/context_api_support.h"
#include "device_api/device_lookup.h"

namespace veldo::cuda {

using quorvane::ApiError;
using quorvane::ContextUse;
using quorvane::CUDAContext;
using quorvane::Device;

namespace {

void checkFlagsZero(unsigned int flags) {
  if (flags != 0) throw ApiError(cudaErrorInvalidValue, "%s", "flags != 0");
}

/// The current context starts to reach the memory of `peer`.
void enableAccessTo(CUDAContext& peer, CUDAContext& current) {
  if (!quorvane::contextPeerAccess().enable(current, peer))
    throw ApiError(cudaErrorPeerAccessAlreadyEnabled, "%s", "Peer access already enabled.");
}

void disableAccessTo(CUDAContext& peer, CUDAContext& current) {
  if (!quorvane::contextPeerAccess().disable(current, peer))
    throw ApiError(cudaErrorPeerAccessNotEnabled, "%s", "Peer access already disabled.");
}

/// The peer device's primary context, used by the call and built when
/// needed, and held for the runtime (primary_context.h); a device that is
/// no peer of `current`'s is refused first (code 101 "Device is not a
/// peer.").
ContextUse peerPrimaryContext(quorvane::LibraryContext& library, Device& peer, const CUDAContext& current) {
  peer.peerLink(*current.device);
  ContextUse use = ContextUse::live(library.getPrimaryContext(static_cast<int>(peer.ordinal)));
  quorvane::holdForRuntime(*use.get());
  return use;
}

/// Both contexts of a runtime peer call, held for the call: the current one
/// and the peer device's primary context.
struct RuntimePeerContexts {
  ContextUse current;
  ContextUse peer;

  RuntimePeerContexts(quorvane::LibraryContext& library, Device& peerDevice)
      : current(callingThreadContext()), peer(peerPrimaryContext(library, peerDevice, *current.get())) {}
};

/// Both contexts of a driver peer call, held for the call: the peer from
/// its handle, the current one as the other end, which must differ.
struct PeerContexts {
  ContextUse peer;
  ContextUse current;

  explicit PeerContexts(CUcontext peerContext)
      : peer(ContextUse::live(contextOf(peerContext))), current(callingThreadContext()) {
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
  RuntimePeerContexts contexts(library, peer);
  enableAccessTo(*contexts.peer.get(), *contexts.current.get());
}

void deviceDisablePeerAccess(int peerDevice) {
  quorvane::checkNotCapturing("cudaDeviceDisablePeerAccess");
  quorvane::LibraryContext& library = quorvane::initializedLibraryContext();
  Device& peer = quorvane::deviceAt(library, peerDevice, "peerDevice is out of range");
  RuntimePeerContexts contexts(library, peer);
  disableAccessTo(*contexts.peer.get(), *contexts.current.get());
}

/// The driver names a device the current one cannot reach as unsupported
/// rather than as an invalid device.
void ctxEnablePeerAccess(CUcontext peerContext, unsigned int flags) {
  PeerContexts contexts(peerContext);
  checkFlagsZero(flags);
  if (!quorvane::peerLinkOf(*contexts.peer->device, *contexts.current->device))
    throw ApiError(cudaErrorPeerAccessUnsupported, "%s", "Device is not a peer.");
  enableAccessTo(*contexts.peer.get(), *contexts.current.get());
}

/// Access to a device that is no peer was never enabled.
void ctxDisablePeerAccess(CUcontext peerContext) {
  PeerContexts contexts(peerContext);
  if (!quorvane::peerLinkOf(*contexts.peer->device, *contexts.current->device))
    throw ApiError(cudaErrorPeerAccessNotEnabled, "%s", "Peer access already disabled.");
  disableAccessTo(*contexts.peer.get(), *contexts.current.get());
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
