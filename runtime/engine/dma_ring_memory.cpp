/*
 * Allocates ring memory as non-paged, host-accessible system memory through HSAKMT, then maps it
 * for the one GPU node given at construction; free undoes both steps.
 */
#include "engine/dma_ring_memory.h"

#include "foundation/platform_status.h"
#include "hsakmt/memory.h"

namespace quorvane::Graph {

DmaRingMemory::~DmaRingMemory() = default;

void* KmtDmaRingMemory::allocate(std::uint64_t bytes) {
  HsaMemFlags flags{};
  flags.ui32.HostAccess = 1;
  flags.ui32.NonPaged = 1;
  void* ring = nullptr;
  // Node 0 is the CPU: the ring is system memory that the engine reads.
  checkHsaKmt(hsaKmtAllocMemory(0, bytes, flags, &ring), cudaErrorMemoryAllocation, "Could not allocate SDMA ring.");
  HSAuint64 gpuAddress = 0;
  HsaMemMapFlags mapFlags{};
  HSAuint32 node = gpuNode;
  HSAKMT_STATUS status = hsaKmtMapMemoryToGPUNodes(ring, bytes, &gpuAddress, mapFlags, 1, &node);
  // A failed mapping frees the allocation before throwing, so a failed allocate leaves nothing
  // behind for the caller to return.
  if (status != HSAKMT_STATUS_SUCCESS) {
    hsaKmtFreeMemory(ring, bytes);
    throwHsaKmtError(status, cudaErrorMemoryAllocation, "Could not allocate SDMA ring.");
  }
  return ring;
}

void KmtDmaRingMemory::free(void* ring, std::uint64_t bytes) noexcept {
  // Unmapping first means the GPU node no longer reaches the memory once it is freed.
  hsaKmtUnmapMemoryToGPU(ring);
  hsaKmtFreeMemory(ring, bytes);
}

} // namespace quorvane::Graph
