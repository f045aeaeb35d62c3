// The process's memory pools: every pool ever created, and the default and
// current pool of each (location, allocation type).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include <llvm/ADT/STLFunctionalExtras.h>
#include <llvm/ADT/SmallVector.h>

#include <driver_types.h>
#include <quorvane/export.h>

#include "memory/memory_pool.h"

namespace quorvane {

/// Lock order: the registry mutex, then a pool allocator's mutex (pool
/// creation builds the allocator under it). The registry never calls out
/// to streams or contexts while it holds the mutex.
class QUORVANE_EXPORT MemoryPoolRegistry {
public:
  MemoryPoolRegistry();
  MemoryPoolRegistry(const MemoryPoolRegistry&) = delete;
  MemoryPoolRegistry& operator=(const MemoryPoolRegistry&) = delete;
  /// Drops the registry's reference of every pool still alive.
  ~MemoryPoolRegistry();

  /// A new pool, kept for the registry's lifetime; not made current.
  MemoryPool& createPool(bool isDefault, const cudaMemPoolProps& props);
  /// The key's default pool, created on first use.
  MemoryPool& getDefaultPool(const cudaMemLocation& location, cudaMemAllocationType type);
  /// The key's current pool, else its default pool.
  MemoryPool& getCurrentPool(const cudaMemLocation& location, cudaMemAllocationType type);
  /// getCurrentPool with a reference taken under the mutex, so that a
  /// concurrent destroy cannot release the pool before the caller uses it.
  PoolReference retainCurrentPool(const cudaMemLocation& location, cudaMemAllocationType type);
  /// `pool` becomes the key's current pool; its own key must be this one.
  void setCurrentPool(MemoryPool& pool, const cudaMemLocation& location, cudaMemAllocationType type);
  /// Refuses default and already destroyed pools; otherwise the pool stops
  /// being current and loses the registry's reference. Two racing destroys
  /// of one pool: exactly one succeeds.
  void destroyPool(MemoryPool& pool);
  /// Releases the unused committed blocks of every pool allocator that
  /// `chosen` picks among the live pools' (out-of-memory collection). The pools are trimmed
  /// outside the mutex, each under a reference of its own.
  void releaseUnusedBlocks(llvm::function_ref<bool(const MemoryAllocator&)> chosen);

private:
  MemoryPool& defaultPoolLocked(const cudaMemLocation& location, cudaMemAllocationType type);
  MemoryPool& currentPoolLocked(const cudaMemLocation& location, cudaMemAllocationType type);

  std::mutex mutex_;
  llvm::SmallVector<MemoryPool*, 6> defaultPools_;
  llvm::SmallVector<MemoryPool*, 6> currentPools_;
  /// In creation order; records are never freed before the registry.
  llvm::SmallVector<std::unique_ptr<MemoryPool>, 6> ownedPools_;
};

/// The process's registry, created on first use and never destroyed (as the
/// library context that would otherwise hold it).
QUORVANE_EXPORT MemoryPoolRegistry& memoryPoolRegistry();

} // namespace quorvane
