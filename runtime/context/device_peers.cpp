// Peer access between devices and the re-mapping of memory it triggers.
#include <mutex>

#include "foundation/api_error.h"
#include "context/device.h"
#include "context/device_seams.h"
#include "foundation/library_context_access.h"
#include "memory/allocation_registry.h"
#include "memory/device_allocators.h"
#include "memory/memory_allocator.h"
#include "memory/memory_primitives.h"

namespace quorvane {
namespace {

/// The allocators whose memory peers see.
constexpr AddressKind peerMappedKinds[] = {AddressKind::DeviceLarge, AddressKind::DeviceSmall,
                                           AddressKind::DeviceMedium, AddressKind::DeviceCode,
                                           AddressKind::DeviceData};

} // namespace

PeerLink& Device::peerLink(const Device& peer) {
  for (PeerEntry& entry : peers)
    if (entry.peer == &peer) return *entry.link;
  throw ApiError(cudaErrorInvalidDevice, "%s", "Device is not a peer.");
}

bool Device::enablePeerAccess(Device* peer) {
  lazyInitialize();
  PeerLink& link = peerLink(*peer);
  // Both ends work with the mapped memory; neither set-up runs under the
  // peer lock.
  peer->lazyInitialize();
  // Held across the mapping: an enabler that finds the count already raised
  // must not return before the memory is mapped.
  std::lock_guard<std::mutex> lock(peerMutex);
  if (link.enableCount.fetch_add(1, std::memory_order_acq_rel) != 0) return false;
  try {
    updateAllocationMappings();
  } catch (...) {
    link.enableCount.fetch_sub(1, std::memory_order_acq_rel);
    throw;
  }
  return true;
}

bool Device::disablePeerAccess(Device* peer) {
  lazyInitialize();
  PeerLink& link = peerLink(*peer);
  peer->lazyInitialize();
  std::lock_guard<std::mutex> lock(peerMutex);
  std::uint64_t count = link.enableCount.load(std::memory_order_acquire);
  if (count == 0) return false;
  link.enableCount.store(count - 1, std::memory_order_release);
  return true;
}

void Device::updateAllocationMappings() {
  std::vector<std::uint32_t> nodes = memory->getMappedNodeIds();
  if (nodes.empty()) nodes.push_back(kmtNode);
  DeviceAllocators& set = setUpAllocators();
  for (AddressKind kind : peerMappedKinds)
    set.allocator(kind).forEachCommittedBlock([&](std::uint64_t address, std::uint64_t size) {
      mapMemoryToDevice(address, size, nodes.data(), nodes.size());
    });
  if (AllocationRegistry* registry = libraryContext()->allocationRegistry.get())
    registry->ipcImports().updatePeerMappings(*memory);
}

} // namespace quorvane
