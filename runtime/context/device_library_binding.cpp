// Binding a device to its device library and to its peers.
#include <dlfcn.h>

#include <quorvane/device_library.h>

#include "foundation/api_error.h"
#include "context/device.h"
#include "context/device_library_file.h"

namespace quorvane {
namespace {

// The symbol each device library must export; its address is taken as the library's
// DeviceLibraryBase object.
constexpr const char* deviceLibraryObjectSymbol = "__quorvane_device_library_object";

// Finds or creates the single entry for peer, so several links to one peer share it. Any XGMI link
// marks the entry, and later links never clear the mark.
void addPeerLink(std::vector<PeerEntry>& peers, Device* peer, const HsaIoLinkProperties& link) {
  PeerEntry* entry = nullptr;
  for (PeerEntry& existing : peers)
    if (existing.peer == peer) entry = &existing;
  if (!entry) entry = &peers.emplace_back(PeerEntry{peer, std::make_unique<PeerLink>()});
  if (link.IoLinkType == HSA_IOLINKTYPE_XGMI) entry->link->xgmi = 1;
}

} // namespace

void Device::loadDeviceLibrary(std::span<Device* const> nodeDevices,
                               std::span<const HsaIoLinkProperties> links) {
  // The handle and library pointer are stored only once the symbol is found, so a failure leaves
  // both unchanged.
  try {
    SharedObjectHandle handle = loadSharedObject(deviceLibraryName(agentName).c_str());
    void* object = dlsym(handle.get(), deviceLibraryObjectSymbol);
    if (!object)
      throw ApiError(cudaErrorInitializationError, "Could not find symbol in shared object: %s",
                     deviceLibraryObjectSymbol);
    libraryHandle = std::move(handle);
    deviceLibrary = static_cast<DeviceLibraryBase*>(object);
  } catch (const veldo::Exception& error) {
    throw ApiError(cudaErrorInitializationError, "Could not load device library for %s: %s",
                   agentName.c_str(), error.what());
  }
  // Each link's NodeFrom indexes nodeDevices, so the span must cover every source node the links
  // name.
  for (const HsaIoLinkProperties& link : links) addPeerLink(peers, nodeDevices[link.NodeFrom], link);
}

} // namespace quorvane
