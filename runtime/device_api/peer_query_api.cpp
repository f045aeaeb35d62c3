// Whether one device can reach another, and the attributes of a device pair.
// Enabling and disabling access are in peer_access_api.cpp.
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/api_call.h"
#include "foundation/initialized_context.h"
#include "device_api/device_lookup.h"

namespace veldo::cuda {
namespace {

/// The link from `device` to `peer` when `peer` is in the device's peer
/// list, after the peer's lazy set-up; null otherwise.
quorvane::PeerLink* linkTo(quorvane::Device& device, quorvane::Device& peer) {
  quorvane::PeerLink* link = quorvane::peerLinkOf(device, peer);
  if (link && !(peer.initialized.load(std::memory_order_acquire) & 1)) peer.lazyInitialize();
  return link;
}

} // namespace

void deviceCanAccessPeer(int* canAccessPeer, int device, int peerDevice) {
  quorvane::LibraryContext& context = quorvane::initializedLibraryContext();
  quorvane::checkNotNull(canAccessPeer, "canAccessPeer");
  quorvane::Device& source = quorvane::deviceAt(context, device, "device is out of range");
  quorvane::Device& peer = quorvane::deviceAt(context, peerDevice, "peerDevice is out of range");
  *canAccessPeer = linkTo(source, peer) ? 1 : 0;
}

void deviceGetP2PAttribute(int* value, int attribute, int srcDevice, int dstDevice) {
  quorvane::LibraryContext& context = quorvane::initializedLibraryContext();
  quorvane::checkNotNull(value, "value");
  // Ids 1 to 4 exist; below them nothing would be written, so the caller
  // would read whatever its variable held.
  if (attribute < 1 || attribute >= 5)
    throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "attr to query does not exist");
  quorvane::Device& source = quorvane::deviceAt(context, srcDevice, "device is out of range");
  quorvane::Device& destination = quorvane::deviceAt(context, dstDevice, "peerDevice is out of range");
  if (srcDevice == dstDevice)
    throw quorvane::ApiError(cudaErrorInvalidValue, "%s",
                             "both device arguments to cudaDeviceGetP2PAttribute are the same");
  quorvane::PeerLink* link = linkTo(source, destination);
  bool enabled = link && link->enableCount.load() != 0;
  switch (attribute) {
  case 1: *value = enabled ? link->xgmi + 1 : 0; break; // performance rank
  case 2: *value = enabled ? 1 : 0; break;              // access supported
  case 3: *value = link ? 1 : 0; break;                 // native atomics
  default: *value = 0; break;                           // 4: CUDA array access
  }
}

} // namespace veldo::cuda

extern "C" {

QUORVANE_EXPORT CUresult cuDeviceCanAccessPeer(int* canAccessPeer, CUdevice dev, CUdevice peerDev) {
  return static_cast<CUresult>(quorvane::runApiCallInline("cuDeviceCanAccessPeer", [&] {
    veldo::cuda::deviceCanAccessPeer(canAccessPeer, dev, peerDev);
  }));
}

QUORVANE_EXPORT cudaError_t cudaDeviceCanAccessPeer(int* canAccessPeer, int device, int peerDevice) {
  return quorvane::runApiCallInline("cudaDeviceCanAccessPeer", [&] {
    veldo::cuda::deviceCanAccessPeer(canAccessPeer, device, peerDevice);
  });
}

QUORVANE_EXPORT CUresult cuDeviceGetP2PAttribute(int* value, CUdevice_P2PAttribute attrib,
                                                 CUdevice srcDevice, CUdevice dstDevice) {
  return static_cast<CUresult>(quorvane::runApiCallInline("cuDeviceGetP2PAttribute", [&] {
    veldo::cuda::deviceGetP2PAttribute(value, static_cast<int>(attrib), srcDevice, dstDevice);
  }));
}

QUORVANE_EXPORT cudaError_t cudaDeviceGetP2PAttribute(int* value, cudaDeviceP2PAttr attr,
                                                      int srcDevice, int dstDevice) {
  return quorvane::runApiCallInline("cudaDeviceGetP2PAttribute", [&] {
    veldo::cuda::deviceGetP2PAttribute(value, static_cast<int>(attr), srcDevice, dstDevice);
  });
}

} // extern "C"
