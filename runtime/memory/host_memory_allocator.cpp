/*
 * Supplies a region allocator's block hooks for host memory, built with `isHost` set to true. The
 * owner may be null, and then commits skip peer mapping and pass a null device. Releases reuse the
 * flags the block was committed with, and collection on out-of-memory is enabled only while the
 * library context reports that it is initialized.
 */
#include "memory/host_memory_allocator.h"

#include <vector>

#include "foundation/library_context_access.h"
#include "memory/memory_device.h"
#include "memory/memory_primitives.h"
#include "memory/out_of_memory_collection.h"

namespace quorvane {

HostMemoryAllocator::HostMemoryAllocator(std::uint64_t base, std::uint64_t size, std::uint32_t blockLog2,
                                         std::uint32_t unitLog2, MemoryDevice* owner, bool ipcExportAllowed,
                                         std::uint64_t reserveBlockCount, const HostMemoryFlags& flags,
                                         bool mapToPeers, bool collectOnOutOfMemory)
    : MemoryAllocator(base, size, blockLog2, unitLog2, true, owner, ipcExportAllowed, reserveBlockCount),
      flags_(flags), mapToPeers_(mapToPeers), collectOnOutOfMemory_(collectOnOutOfMemory) {}

// Calling `destroy` here keeps virtual dispatch on this class's hooks during teardown.
HostMemoryAllocator::~HostMemoryAllocator() { destroy(); }

void HostMemoryAllocator::commitBlock(std::uint64_t address, std::uint64_t size) {
  std::vector<std::uint32_t> nodes;
  // The null check lets an allocator without a device commit blocks; `nodes` then stays empty.
  if (mapToPeers_ && owner()) nodes = owner()->getMappedNodeIds();
  allocateHostMemory(size, owner(), flags_, address, nodes.data(), nodes.size());
}

void HostMemoryAllocator::releaseBlock(std::uint64_t address, std::uint64_t size) {
  freeMemory(address, size, &flags_);
}

bool HostMemoryAllocator::collectsOnOutOfMemory() const {
  // Both the construction-time setting and the initialized state, read with acquire ordering, must
  // hold.
  return collectOnOutOfMemory_ && libraryContext()->initialized.load(std::memory_order_acquire);
}

void HostMemoryAllocator::collectUnusedMemory() { collectUnusedHostMemory(); }

} // namespace quorvane
