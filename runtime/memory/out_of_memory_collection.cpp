#include "memory/out_of_memory_collection.h"

#include "memory/address_map.h"
#include "memory/device_allocators.h"
#include "memory/memory_device.h"
#include "memory/process_allocators.h"

namespace quorvane {

void collectUnusedHostMemory() {
  ProcessAllocators& process = processAllocators();
  for (AddressKind kind : {AddressKind::ManagedLarge, AddressKind::ManagedSmall, AddressKind::ManagedMedium})
    process.allocator(kind).releaseUnusedBlocks();
  for (MemoryDevice* device : memoryTopology().devices)
    if (DeviceAllocators* set = device->allocatorsIfSetUp()) set->releaseUnusedHostBlocks();
}

void collectUnusedDeviceMemory(MemoryDevice& device) {
  if (DeviceAllocators* set = device.allocatorsIfSetUp()) set->releaseUnusedDeviceBlocks();
}

} // namespace quorvane
