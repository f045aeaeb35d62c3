/*
 * Gives back unused blocks before an out-of-memory retry. The host collector visits every process
 * allocator kind, the host blocks of each device whose allocator set is already published, and
 * pool allocators holding host memory. The device collector visits only that device's set and the
 * non-host pool allocators it owns.
 */
#include "memory/out_of_memory_collection.h"

#include "memory/address_map.h"
#include "memory/device_allocators.h"
#include "memory/memory_device.h"
#include "memory/memory_pool_registry.h"
#include "memory/process_allocators.h"

namespace quorvane {

void collectUnusedHostMemory() {
  ProcessAllocators& process = processAllocators();
  for (AddressKind kind : ProcessAllocators::kinds) process.allocator(kind).releaseUnusedBlocks();
  for (MemoryDevice* device : memoryTopology().devices)
    if (DeviceAllocators* set = device->allocatorsIfSetUp()) set->releaseUnusedHostBlocks();
  memoryPoolRegistry().releaseUnusedBlocks(
      [](const MemoryAllocator& allocator) { return allocator.holdsHostMemory(); });
}

void collectUnusedDeviceMemory(MemoryDevice& device) {
  if (DeviceAllocators* set = device.allocatorsIfSetUp()) set->releaseUnusedDeviceBlocks();
  memoryPoolRegistry().releaseUnusedBlocks([&device](const MemoryAllocator& allocator) {
    return allocator.owner() == &device && !allocator.holdsHostMemory();
  });
}

} // namespace quorvane
