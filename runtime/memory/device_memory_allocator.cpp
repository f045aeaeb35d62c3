/*
 * Supplies a region allocator's block hooks for device-side kinds. Every hook branches on
 * `deviceLocalMemory_`, which is fixed at construction, so a block is released and collected on
 * the same path it was committed on. Without device-local memory, blocks come from host memory
 * with `fallback_` flags.
 */
#include "memory/device_memory_allocator.h"

#include <vector>

#include "memory/memory_device.h"
#include "memory/memory_primitives.h"
#include "memory/out_of_memory_collection.h"

namespace quorvane {

DeviceMemoryAllocator::DeviceMemoryAllocator(std::uint64_t base, std::uint64_t size, std::uint32_t blockLog2,
                                             std::uint32_t unitLog2, MemoryDevice* owner, bool ipcExportAllowed,
                                             std::uint64_t reserveBlockCount, const DeviceMemoryFlags& flags,
                                             bool mapToPeers, bool collectOnOutOfMemory, bool deviceLocalMemory,
                                             const HostMemoryFlags& fallback)
    : MemoryAllocator(base, size, blockLog2, unitLog2, false, owner, ipcExportAllowed, reserveBlockCount),
      flags_(flags), mapToPeers_(mapToPeers), collectOnOutOfMemory_(collectOnOutOfMemory),
      deviceLocalMemory_(deviceLocalMemory), fallback_(fallback) {}

// `destroy` runs while the object is still a `DeviceMemoryAllocator`, so virtual hooks it reaches
// resolve to these overrides and not to the base's.
DeviceMemoryAllocator::~DeviceMemoryAllocator() { destroy(); }

void DeviceMemoryAllocator::commitBlock(std::uint64_t address, std::uint64_t size) {
  std::vector<std::uint32_t> nodes;
  // Without peer mapping `nodes` stays empty, and the allocation receives a possibly null pointer
  // with a count of 0.
  if (mapToPeers_) nodes = owner()->getMappedNodeIds();
  if (deviceLocalMemory_)
    allocateDeviceMemory(size, *owner(), flags_, address, nodes.data(), nodes.size());
  else
    allocateHostMemory(size, owner(), fallback_, address, nodes.data(), nodes.size());
}

void DeviceMemoryAllocator::releaseBlock(std::uint64_t address, std::uint64_t size) {
  // Device blocks are freed with null flags and host blocks with `fallback_`, matching how
  // `commitBlock` created them.
  freeMemory(address, size, deviceLocalMemory_ ? nullptr : &fallback_);
}

void DeviceMemoryAllocator::collectUnusedMemory() {
  // Collection follows the same memory kind as the blocks, which lets an out-of-memory retry free
  // space of that kind.
  if (deviceLocalMemory_)
    collectUnusedDeviceMemory(*owner());
  else
    collectUnusedHostMemory();
}

} // namespace quorvane
