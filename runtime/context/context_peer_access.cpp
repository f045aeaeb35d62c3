#include "context/context_peer_access.h"

#include <algorithm>

#include <quorvane/library_context.h>

#include "context/cuda_context.h"
#include "context/device.h"
#include "foundation/library_context_access.h"

namespace quorvane {
namespace {

/// The set-up both ends need, and the check that the devices are peers (code
/// 101), in the devices' own order: the peer's set-up first.
void prepare(Device& peerDevice, Device& accessorDevice) {
  peerDevice.lazyInitialize();
  peerDevice.peerLink(accessorDevice);
  accessorDevice.lazyInitialize();
}

} // namespace

ContextPeerAccess& contextPeerAccess() { return *libraryContext()->contextPeerAccess; }

ContextPeerAccess::Pair* ContextPeerAccess::find(const CUDAContext& accessor, const CUDAContext& peer) {
  return std::find_if(pairs_.begin(), pairs_.end(),
                      [&](const Pair& pair) { return pair.accessor == &accessor && pair.peer == &peer; });
}

bool ContextPeerAccess::enable(CUDAContext& accessor, CUDAContext& peer) {
  Device& peerDevice = *peer.device;
  // Outside the lock: the set-up may wait for a device's mutex (lock order
  // in the header).
  prepare(peerDevice, *accessor.device);
  std::lock_guard lock(mutex_);
  if (find(accessor, peer) != pairs_.end()) return false;
  // The pair's count; the first holder maps the peer's memory.
  peerDevice.enablePeerAccess(accessor.device);
  pairs_.push_back({&accessor, &peer});
  return true;
}

bool ContextPeerAccess::disable(CUDAContext& accessor, CUDAContext& peer) {
  Device& peerDevice = *peer.device;
  prepare(peerDevice, *accessor.device);
  std::lock_guard lock(mutex_);
  Pair* pair = find(accessor, peer);
  if (pair == pairs_.end()) return false;
  peerDevice.disablePeerAccess(accessor.device);
  pairs_.erase(pair);
  return true;
}

void ContextPeerAccess::endAccessesOf(const CUDAContext& context) noexcept {
  std::lock_guard lock(mutex_);
  for (Pair* pair = pairs_.begin(); pair != pairs_.end();) {
    if (pair->accessor != &context && pair->peer != &context) {
      ++pair;
      continue;
    }
    try {
      pair->peer->device->disablePeerAccess(pair->accessor->device);
    } catch (...) {
      // Both devices were set up when the access began, so the count is
      // found and taken back; were it not, the peer's memory would merely
      // stay mapped.
    }
    pair = pairs_.erase(pair);
  }
}

} // namespace quorvane
