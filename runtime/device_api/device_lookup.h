// The argument checks that the device entry points share.
#pragma once

#include <quorvane/library_context.h>

#include "foundation/api_error.h"
#include "context/device.h"

namespace quorvane {

/// The device with this ordinal; code 101 "Device ID %i is out of range (%lu
/// devices)" otherwise.
inline Device& deviceAt(LibraryContext& context, int ordinal) {
  std::size_t count = context.devices.size();
  if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= count) [[unlikely]]
    throw ApiError(cudaErrorInvalidDevice, "Device ID %i is out of range (%lu devices)", ordinal,
                   static_cast<unsigned long>(count));
  return *context.devices[static_cast<std::size_t>(ordinal)];
}

/// The device with this ordinal; code 101 with `outOfRange` otherwise.
inline Device& deviceAt(LibraryContext& context, int ordinal, const char* outOfRange) {
  if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= context.devices.size()) [[unlikely]]
    throw ApiError(cudaErrorInvalidDevice, "%s", outOfRange);
  return *context.devices[static_cast<std::size_t>(ordinal)];
}

/// The link `device` keeps for `peer` when `peer` is in its peer list; null
/// otherwise. The lists do not change after initialization.
inline PeerLink* peerLinkOf(Device& device, const Device& peer) {
  for (PeerEntry& entry : device.peers)
    if (entry.peer == &peer) return entry.link.get();
  return nullptr;
}

} // namespace quorvane
