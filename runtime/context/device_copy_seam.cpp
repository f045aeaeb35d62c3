/*
 * Adapts a Device to the CopyDevice interface the stream's copy planner uses. Each query reads a
 * device field, and the staging allocator sets up the device's allocators first.
 */
#include "context/device_copy_seam.h"

#include "context/device.h"
#include "context/device_seams.h"
#include "memory/device_allocators.h"

namespace quorvane {

DeviceCopySeam::DeviceCopySeam(Device& device) : CopyDevice(device, *device.memory) {}

void DeviceCopySeam::setUp() { device.lazyInitialize(); }

bool DeviceCopySeam::hasDmaQueues() const { return !device.dmaQueues.empty(); }

bool DeviceCopySeam::sdmaMostlyDisabled() const { return device.sdmaMostlyDisabled != 0; }

const DeviceLibraryBase* DeviceCopySeam::library() const { return device.deviceLibrary; }

MemoryAllocator& DeviceCopySeam::stagingAllocator() {
  return device.setUpAllocators().allocator(AddressKind::HostStaging);
}

// An unlisted device reads as not mapped. A listed one counts as mapped only while its link's
// enable count is nonzero.
bool DeviceCopySeam::isPeerMappedTo(const Device* other) const {
  for (const PeerEntry& entry : device.peers)
    if (entry.peer == other) return entry.link->enableCount.load(std::memory_order_acquire) != 0;
  return false;
}

} // namespace quorvane
