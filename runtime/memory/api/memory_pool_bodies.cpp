// Pool creation, destruction, attributes, access, trimming and the default
// and current pools of each location.
#include <cstring>

#include <quorvane/library_context.h>

#include "foundation/api_error.h"
#include "foundation/initialized_context.h"
#include "device_api/device_lookup.h"
#include "memory/api/memory_pool_bodies.h"
#include "memory/memory_pool_registry.h"

namespace veldo::cuda {
namespace {

using quorvane::ApiError;
using quorvane::checkNotNull;
using quorvane::MemoryPool;
using quorvane::PoolReference;

/// A pool record, destroyed or not; code 400 for a handle that names none.
MemoryPool& poolOf(cudaMemPool_t handle) { return quorvane::checkHandle<MemoryPool>(handle, "memPool"); }
cudaMemPool_t handleOf(MemoryPool& pool) { return reinterpret_cast<cudaMemPool_t>(&pool); }

/// Pools need the devices: the library context is initialized first.
quorvane::MemoryPoolRegistry& poolRegistry() {
  quorvane::initializedLibraryContext();
  return quorvane::memoryPoolRegistry();
}

[[noreturn]] void refuseDestroyed() {
  throw ApiError(cudaErrorInvalidValue, "Tried to access a mempool that was already destroyed.");
}

/// A pool that is not destroyed: its record stays after a destroy, so a
/// stale handle is told apart by its flag.
MemoryPool& livePoolOf(cudaMemPool_t handle) {
  MemoryPool& pool = poolOf(handle);
  if (pool.destroyed.load(std::memory_order_acquire)) refuseDestroyed();
  return pool;
}

/// A reference for the length of the call: the pool allocator is gone once
/// the last reference of a destroyed pool is. Live allocations keep a
/// destroyed pool's allocator, but not the pool: it is refused all the same.
PoolReference holdAllocator(MemoryPool& pool) {
  PoolReference held(pool);
  if (!held || pool.destroyed.load(std::memory_order_acquire)) refuseDestroyed();
  return held;
}

[[noreturn]] void notImplemented() { throw ApiError(cudaErrorNotSupported, "Not implemented at the moment."); }

template <typename T> void store(void* value, T answer) { std::memcpy(value, &answer, sizeof answer); }

cudaMemLocation deviceLocation(int ordinal) {
  quorvane::deviceAt(quorvane::initializedLibraryContext(), ordinal);
  cudaMemLocation location{};
  location.type = cudaMemLocationTypeDevice;
  location.id = ordinal;
  return location;
}

void checkLocationGiven(const cudaMemLocation* location) {
  checkNotNull(location, "location");
  if (location->type == cudaMemLocationTypeInvalid)
    throw ApiError(cudaErrorInvalidValue, "Invalid memory location passed");
}

bool isPoolLocation(const MemoryPool& pool, const cudaMemLocation& location) {
  return location.type == pool.locationType && location.id == pool.locationId;
}

} // namespace

void memPoolCreate(cudaMemPool_t* pool, const cudaMemPoolProps* props) {
  checkNotNull(pool, "mempool");
  checkNotNull(props, "poolProps");
  const cudaMemPoolProps copy = *props;
  *pool = handleOf(poolRegistry().createPool(false, copy));
}

void memPoolDestroy(cudaMemPool_t pool) {
  checkNotNull(pool, "cuda_mempool");
  poolRegistry().destroyPool(poolOf(pool));
}

void memPoolSetAccess(cudaMemPool_t pool, const cudaMemAccessDesc* descriptors, std::size_t count) {
  checkNotNull(descriptors, "descriptors");
  // A stale pool is refused also when there is nothing to set.
  const MemoryPool* target = pool ? &livePoolOf(pool) : nullptr;
  if (count == 0) return;
  checkNotNull(target, "cuda_mempool");
  // Every device reaches every pool already: granting access changes
  // nothing, and only the pool's own location may be named without access.
  for (std::size_t i = 0; i < count; ++i) {
    const cudaMemAccessDesc& descriptor = descriptors[i];
    if (descriptor.flags != cudaMemAccessFlagsProtNone) continue;
    if (!isPoolLocation(*target, descriptor.location))
      throw ApiError(cudaErrorNotSupported, "Not supported at the moment.");
  }
}

void memPoolGetAccess(cudaMemAccessFlags* flags, cudaMemPool_t pool, const cudaMemLocation* location) {
  checkNotNull(flags, "flags");
  checkNotNull(pool, "cuda_mempool");
  checkNotNull(location, "location");
  // The pool's own location always reads and writes its memory.
  *flags = isPoolLocation(livePoolOf(pool), *location) ? cudaMemAccessFlagsProtReadWrite : cudaMemAccessFlagsProtNone;
}

void memPoolGetAttribute(cudaMemPool_t handle, std::uint32_t attribute, void* value) {
  checkNotNull(handle, "cuda_mempool");
  MemoryPool& pool = livePoolOf(handle);
  if (attribute < 1 || attribute > 14) return;
  checkNotNull(value, "value");
  switch (attribute) {
  case 1:
  case 2:
  case 3: return store(value, std::uint32_t{1});
  case 6:
  case 8:
  case 10:
  case 14: notImplemented();
  case 9: return store(value, static_cast<std::uint32_t>(pool.allocationType));
  case 11: return store(value, static_cast<std::uint32_t>(pool.locationId));
  case 12: return store(value, static_cast<std::uint32_t>(pool.locationType));
  default: break;
  }
  if (attribute == 13 && pool.defaultPool)
    throw ApiError(cudaErrorInvalidValue, "Only explicit memory pools can have their max pool size queried");
  PoolReference held = holdAllocator(pool);
  quorvane::PoolAllocators& allocators = held->allocators();
  switch (attribute) {
  case 4: return store(value, allocators.releaseThreshold());
  case 5: return store(value, allocators.reservedMemorySize());
  case 7: return store(value, allocators.usedSize());
  default: return store(value, held->maxSize());
  }
}

void memPoolSetAttribute(cudaMemPool_t handle, std::uint32_t attribute, void* value) {
  checkNotNull(handle, "cuda_mempool");
  checkNotNull(value, "value");
  // The pool before the attribute: a stale pool is refused as such, not
  // as an attribute that is not implemented.
  MemoryPool& pool = livePoolOf(handle);
  switch (attribute) {
  case 4: break;
  case 1:
  case 2:
  case 3:
  case 6:
  case 8: notImplemented();
  default: throw ApiError(cudaErrorInvalidValue, "Invalid attribute passed.");
  }
  std::uint64_t threshold;
  std::memcpy(&threshold, value, sizeof threshold);
  holdAllocator(pool)->allocators().setReleaseThreshold(threshold);
}

void memPoolTrimTo(cudaMemPool_t handle, std::size_t minBytesToKeep) {
  checkNotNull(handle, "mempool");
  holdAllocator(poolOf(handle))->allocators().trimTo(minBytesToKeep);
}

void checkLivePool(cudaMemPool_t pool) {
  checkNotNull(pool, "memPool");
  livePoolOf(pool);
}

void memGetDefaultMemPool(cudaMemPool_t* pool, const cudaMemLocation* location, cudaMemAllocationType type) {
  checkNotNull(pool, "mempool");
  checkLocationGiven(location);
  *pool = handleOf(poolRegistry().getDefaultPool(*location, type));
}

void memGetMemPool(cudaMemPool_t* pool, const cudaMemLocation* location, cudaMemAllocationType type) {
  checkNotNull(pool, "mempool");
  checkLocationGiven(location);
  *pool = handleOf(poolRegistry().getCurrentPool(*location, type));
}

void memSetMemPool(const cudaMemLocation* location, cudaMemAllocationType type, cudaMemPool_t pool) {
  checkNotNull(pool, "cuda_mempool");
  checkNotNull(location, "location");
  poolRegistry().setCurrentPool(poolOf(pool), *location, type);
}

void deviceGetDefaultMemPool(cudaMemPool_t* pool, int device) {
  checkNotNull(pool, "mempool");
  *pool = handleOf(poolRegistry().getDefaultPool(deviceLocation(device), cudaMemAllocationTypePinned));
}

void deviceGetMemPool(cudaMemPool_t* pool, int device) {
  checkNotNull(pool, "mempool");
  *pool = handleOf(poolRegistry().getCurrentPool(deviceLocation(device), cudaMemAllocationTypePinned));
}

void deviceSetMemPool(int device, cudaMemPool_t pool) {
  checkNotNull(pool, "cuda_mempool");
  poolRegistry().setCurrentPool(poolOf(pool), deviceLocation(device), cudaMemAllocationTypePinned);
}

} // namespace veldo::cuda
