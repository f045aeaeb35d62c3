/*
 * Implements the bare memory device's defaults and the lock-free topology swap. A bare device maps
 * only its own node, refuses every peer, and returns an allocator set only if one was already
 * published. Publishing rebuilds the node list from the devices and stores a heap copy that
 * readers load with acquire ordering.
 */
#include "memory/memory_device.h"

#include "foundation/api_error.h"

namespace quorvane {

MemoryDevice::~MemoryDevice() = default;

std::vector<std::uint32_t> MemoryDevice::getMappedNodeIds() const { return {kmtNode}; }

void MemoryDevice::enablePeerAccess(MemoryDevice&) { throw ApiError(cudaErrorInvalidDevice, "%s", "Device is not a peer."); }

void MemoryDevice::dropPeerAccess(MemoryDevice&) { throw ApiError(cudaErrorInvalidDevice, "%s", "Device is not a peer."); }

DeviceAllocators& MemoryDevice::setUpAllocators() {
  if (DeviceAllocators* set = allocatorsIfSetUp()) return *set;
  throw ApiError(cudaErrorInitializationError, "Device %i has no memory allocators.", ordinal);
}

namespace {

const MemoryTopology emptyTopology;
// Starts at the static empty topology, so memoryTopology never dereferences null before the first
// publish.
std::atomic<const MemoryTopology*> currentTopology{&emptyTopology};

} // namespace

const MemoryTopology& memoryTopology() noexcept { return *currentTopology.load(std::memory_order_acquire); }

void publishMemoryTopology(MemoryTopology topology) {
  // Cleared first so a caller-filled list cannot disagree with devices; each entry becomes the
  // node of the device at that ordinal.
  topology.deviceKmtNodes.clear();
  for (const MemoryDevice* device : topology.devices) topology.deviceKmtNodes.push_back(device->kmtNode);
  // Deliberately never freed: a pointer query on another thread may be
  // reading the previous one.
  currentTopology.store(new MemoryTopology(std::move(topology)), std::memory_order_release);
}

} // namespace quorvane
