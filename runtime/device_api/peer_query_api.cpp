// Whether one device can reach another, and the attributes of a device pair.
// Enabling and disabling access belong with the contexts.
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "core/foundation/api_call.h"
#include "core/foundation/initialized_context.h"
#include "device_api/device_lookup.h"

namespace veldo::cuda {
namespace {

quorvane::Device& pairMember(quorvane::LibraryContext& context, int ordinal, const char* what) {
  if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= context.devices.size())
    throw quorvane::ApiError(cudaErrorInvalidDevice, "%s", what);
  return *context.devices[static_cast<std::size_t>(ordinal)];
}

/// The link from `device` to `peer` when `peer` is in the device's peer
/// list, after the peer's lazy set-up; null otherwise.
quorvane::PeerLink* linkTo(quorvane::Device& device, quorvane::Device& peer) {
  for (quorvane::PeerEntry& entry : device.peers) {
    if (entry.peer != &peer) continue;
    if (!(peer.initialized.load(std::memory_order_acquire) & 1)) peer.lazyInitialize();
    return entry.link.get();
  }
  return nullptr;
}

} // namespace

void deviceCanAccessPeer(int* canAccessPeer, int device, int peerDevice) {
  quorvane::LibraryContext& context = quorvane::initializedLibraryContext();
  quorvane::checkNotNull(canAccessPeer, "canAccessPeer");
  quorvane::Device& source = pairMember(context, device, "device is out of range");
  quorvane::Device& peer = pairMember(context, peerDevice, "peerDevice is out of range");
  *canAccessPeer = linkTo(source, peer) ? 1 : 0;
}

void deviceGetP2PAttribute(int* value, int attribute, int srcDevice, int dstDevice) {
  quorvane::LibraryContext& context = quorvane::initializedLibraryContext();
  quorvane::checkNotNull(value, "value");
  if (attribute >= 5)
    throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "attr to query does not exist");
  quorvane::Device& source = pairMember(context, srcDevice, "device is out of range");
  quorvane::Device& destination = pairMember(context, dstDevice, "peerDevice is out of range");
  if (srcDevice == dstDevice)
    throw quorvane::ApiError(cudaErrorInvalidValue, "%s",
                             "both device arguments to cudaDeviceGetP2PAttribute are the same");
  quorvane::PeerLink* link = linkTo(source, destination);
  bool enabled = link && link->enableCount.load() != 0;
  switch (attribute) {
  case 1: *value = enabled ? link->xgmi + 1 : 0; break; // performance rank
  case 2: *value = enabled ? 1 : 0; break;              // access supported
  case 3: *value = link ? 1 : 0; break;                 // native atomics
  case 4: *value = 0; break;                            // CUDA array access
  default: break;                                       // 0 and below: nothing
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
