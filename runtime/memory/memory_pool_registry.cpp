#include "memory/memory_pool_registry.h"

#include <algorithm>
#include <cstring>

#include "foundation/api_error.h"
#include "memory/memory_device.h"

namespace quorvane {
namespace {

bool hasKey(const MemoryPool& pool, const cudaMemLocation& location, cudaMemAllocationType type) {
  return pool.locationType == location.type && pool.locationId == location.id && pool.allocationType == type;
}

/// Default and current pools exist for device and host locations; none and
/// the calling thread's NUMA node have neither.
void checkLookupLocation(const cudaMemLocation& location) {
  const int type = static_cast<int>(location.type);
  if (type == cudaMemLocationTypeInvalid || type == 4)
    throw ApiError(cudaErrorInvalidValue, "Invalid memory location must be 'none' or 'HostNumaCurrent'");
}

/// Runs a device's lazy set-up before the registry mutex is taken, so that
/// pool construction under the mutex finds it done. Bad ordinals are left
/// to the pool's own checks.
void setUpLocation(const cudaMemLocation& location) {
  if (location.type != cudaMemLocationTypeDevice) return;
  if (MemoryDevice* device = memoryTopology().deviceOrNull(location.id)) device->setUpAllocators();
}

template <typename List>
MemoryPool* findKey(const List& pools, const cudaMemLocation& location, cudaMemAllocationType type) {
  auto found = std::find_if(pools.begin(), pools.end(),
                            [&](const MemoryPool* pool) { return hasKey(*pool, location, type); });
  return found == pools.end() ? nullptr : *found;
}

} // namespace

MemoryPoolRegistry& memoryPoolRegistry() {
  static MemoryPoolRegistry* const registry = new MemoryPoolRegistry;
  return *registry;
}

MemoryPoolRegistry::MemoryPoolRegistry() = default;

MemoryPoolRegistry::~MemoryPoolRegistry() {
  for (std::unique_ptr<MemoryPool>& pool : ownedPools_)
    if (!pool->destroyed.exchange(true)) pool->release();
}

MemoryPool& MemoryPoolRegistry::createPool(bool isDefault, const cudaMemPoolProps& props) {
  setUpLocation(props.location);
  std::lock_guard lock(mutex_);
  ownedPools_.reserve(ownedPools_.size() + 1);
  ownedPools_.push_back(std::make_unique<MemoryPool>(props, isDefault));
  return *ownedPools_.back();
}

MemoryPool& MemoryPoolRegistry::defaultPoolLocked(const cudaMemLocation& location, cudaMemAllocationType type) {
  if (MemoryPool* pool = findKey(defaultPools_, location, type)) return *pool;
  cudaMemPoolProps props;
  std::memset(&props, 0, sizeof props);
  props.allocType = type;
  props.location = location;
  props.maxSize = MemoryPool::defaultSize;
  // Room first: a failed append must not leave a pool that no list holds.
  ownedPools_.reserve(ownedPools_.size() + 1);
  defaultPools_.reserve(defaultPools_.size() + 1);
  ownedPools_.push_back(std::make_unique<MemoryPool>(props, true));
  defaultPools_.push_back(ownedPools_.back().get());
  return *ownedPools_.back();
}

MemoryPool& MemoryPoolRegistry::currentPoolLocked(const cudaMemLocation& location, cudaMemAllocationType type) {
  if (MemoryPool* pool = findKey(currentPools_, location, type)) return *pool;
  return defaultPoolLocked(location, type);
}

MemoryPool& MemoryPoolRegistry::getDefaultPool(const cudaMemLocation& location, cudaMemAllocationType type) {
  checkLookupLocation(location);
  setUpLocation(location);
  std::lock_guard lock(mutex_);
  return defaultPoolLocked(location, type);
}

MemoryPool& MemoryPoolRegistry::getCurrentPool(const cudaMemLocation& location, cudaMemAllocationType type) {
  checkLookupLocation(location);
  setUpLocation(location);
  std::lock_guard lock(mutex_);
  return currentPoolLocked(location, type);
}

PoolReference MemoryPoolRegistry::retainCurrentPool(const cudaMemLocation& location, cudaMemAllocationType type) {
  checkLookupLocation(location);
  setUpLocation(location);
  std::lock_guard lock(mutex_);
  // A listed pool still holds the registry's reference (destroy unlists it
  // under this mutex before dropping it), so the reference is always taken.
  return PoolReference(currentPoolLocked(location, type));
}

void MemoryPoolRegistry::setCurrentPool(MemoryPool& pool, const cudaMemLocation& location,
                                        cudaMemAllocationType type) {
  if (!hasKey(pool, location, type))
    throw ApiError(cudaErrorInvalidValue, "The passed location and allocationType does not match that of the memoryPool");
  checkLookupLocation(location);
  std::lock_guard lock(mutex_);
  // A destroyed pool would stay current without the registry's reference.
  if (pool.destroyed.load(std::memory_order_acquire))
    throw ApiError(cudaErrorInvalidValue, "Tried to access a mempool that was already destroyed.");
  currentPools_.reserve(currentPools_.size() + 1);
  auto old = std::find_if(currentPools_.begin(), currentPools_.end(),
                          [&](const MemoryPool* current) { return hasKey(*current, location, type); });
  if (old != currentPools_.end()) currentPools_.erase(old);
  currentPools_.push_back(&pool);
}

void MemoryPoolRegistry::destroyPool(MemoryPool& pool) {
  if (pool.defaultPool) throw ApiError(cudaErrorInvalidValue, "Tried to destroy a default mempool.");
  {
    std::lock_guard lock(mutex_);
    if (pool.destroyed.exchange(true, std::memory_order_acq_rel))
      throw ApiError(cudaErrorInvalidValue, "Tried to destroy a mempool that was already destroyed.");
    auto current = std::find(currentPools_.begin(), currentPools_.end(), &pool);
    if (current != currentPools_.end()) currentPools_.erase(current);
  }
  // Outside the mutex: the last reference hands the memory back to the
  // parent, which takes allocator locks.
  pool.release();
}

void MemoryPoolRegistry::releaseUnusedBlocks(llvm::function_ref<bool(const MemoryAllocator&)> chosen) {
  llvm::SmallVector<PoolReference, 6> pools;
  {
    std::lock_guard lock(mutex_);
    for (std::unique_ptr<MemoryPool>& pool : ownedPools_) {
      PoolReference reference(*pool);
      if (reference) pools.push_back(std::move(reference));
    }
  }
  // A reference dropped last hands the pool's memory to its parents, which
  // takes allocator locks: not under the mutex.
  for (PoolReference& pool : pools)
    for (MemoryAllocator* allocator : pool->allocators().all())
      if (chosen(*allocator)) allocator->releaseUnusedBlocks();
}

} // namespace quorvane
