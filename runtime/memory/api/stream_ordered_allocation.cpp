// Stream-ordered allocation: memory is taken from a pool at once on the
// calling thread; only the free waits for the stream.
#include <quorvane/library_context.h>

#include "context/device.h"
#include "foundation/api_error.h"
#include "foundation/initialized_context.h"
#include "device_api/device_lookup.h"
#include "engine/api/stream_handle.h"
#include "engine/stream.h"
#include "engine/stream_capture.h"
#include "memory/allocation_registry.h"
#include "memory/api/memory_pool_bodies.h"
#include "memory/memory_pool_registry.h"

namespace veldo::cuda {
namespace {

/// Whether everything the stream orders a new operation behind is done: its
/// own work and, for a blocking stream, the legacy stream's. The legacy
/// stream also waits for every blocking stream, so it never takes this path.
bool earlierWorkDone(quorvane::Stream& stream) {
  quorvane::Stream* legacy = stream.getLegacyLink();
  if (legacy == &stream || !stream.isIdle()) return false;
  return !legacy || legacy->isIdle();
}

} // namespace

void mallocAsync(void** devPtr, std::size_t size, CUstream handle) {
  quorvane::checkNotNull(devPtr, "devPtr");
  *devPtr = nullptr;
  checkStreamHandle(handle);
  if (size == 0) return;
  quorvane::LibraryContext& library = quorvane::initializedLibraryContext();
  quorvane::Stream& stream = resolveStream(handle);
  // Allocation nodes of a capture come from the graph's own memory plan.
  if (stream.isCapturing()) {
    *devPtr = reinterpret_cast<void*>(quorvane::captureMemAlloc(stream, size));
    return;
  }
  cudaMemLocation location{};
  location.type = cudaMemLocationTypeDevice;
  location.id = static_cast<int>(stream.getDevice()->ordinal);
  quorvane::PoolReference pool = quorvane::memoryPoolRegistry().retainCurrentPool(location, cudaMemAllocationTypePinned);
  *devPtr = reinterpret_cast<void*>(library.allocationRegistry->allocateFromPool(*pool, size, poolAllocationAlignment));
}

void freeAsync(void* devPtr, CUstream handle) {
  checkStreamHandle(handle);
  if (!devPtr) return;
  quorvane::LibraryContext& library = quorvane::initializedLibraryContext();
  quorvane::Stream& stream = resolveStream(handle);
  const auto address = reinterpret_cast<std::uint64_t>(devPtr);
  if (stream.isCapturing()) {
    quorvane::captureMemFree(stream, address);
    return;
  }
  quorvane::AllocationRegistry* allocations = library.allocationRegistry.get();
  // Checked now, so that a refused free is the caller's error and never the
  // stream's: a failure there would fail all its later work. The claim
  // keeps any other free off the allocation until this one runs.
  const quorvane::AllocationRegistry::FreeClaim claim = allocations->claimFree(address);
  // Nothing left to wait for: free now and spare the stream a host node.
  if (earlierWorkDone(stream)) {
    allocations->freeClaimed(claim);
    return;
  }
  // A clean-up, so that failed earlier work does not leak the memory.
  try {
    stream.addCleanup([allocations, claim] { allocations->freeClaimed(claim); });
  } catch (...) {
    allocations->dropClaim(claim);
    throw;
  }
}

void mallocFromPoolAsync(void** devPtr, std::size_t size, cudaMemPool_t handle, CUstream stream) {
  quorvane::checkNotNull(devPtr, "devPtr");
  *devPtr = nullptr;
  // The allocation does not wait for the stream, and allocates nothing when
  // empty, but neither takes a stale stream or pool.
  checkStreamHandle(stream);
  quorvane::checkNotNull(handle, "cuda_mempool");
  auto& pool = quorvane::checkHandle<quorvane::MemoryPool>(handle, "memPool");
  auto refuseDestroyed = [] {
    throw quorvane::ApiError(cudaErrorInvalidValue, "Tried to allocate from a mempool that was already destroyed.");
  };
  if (size == 0) {
    if (pool.destroyed.load(std::memory_order_acquire)) refuseDestroyed();
    return;
  }
  quorvane::LibraryContext& library = quorvane::initializedLibraryContext();
  // Referenced before the destroyed flag is read: a destroy that comes
  // later cannot release the pool under this allocation.
  quorvane::PoolReference held(pool);
  if (!held || pool.destroyed.load(std::memory_order_acquire)) refuseDestroyed();
  *devPtr = reinterpret_cast<void*>(library.allocationRegistry->allocateFromPool(pool, size, poolAllocationAlignment));
}

} // namespace veldo::cuda
