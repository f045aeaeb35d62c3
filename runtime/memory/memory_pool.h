// A memory pool: allocators of its own, one per block size of its location,
// over address space they borrow from the location's allocators of those
// block sizes as they grow (pool_allocators.h), one reserved range at a
// time, taking over the parents' committed blocks in each range and handing
// them back with the ranges when the pool goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include <driver_types.h>
#include <quorvane/export.h>

#include "foundation/handle_store.h"
#include "memory/pool_allocators.h"

namespace quorvane {

/// The record outlives the pool's memory: pool handles stay readable after
/// the last reference is gone, so that a destroyed pool can be refused.
class QUORVANE_EXPORT MemoryPool : public HandleObject<HandleKind::memoryPool> {
public:
  /// Every pool allocation is padded to 512 bytes.
  static constexpr std::uint32_t unitLog2 = 9;
  /// The most a pool grows to when the properties name no maximum size.
  static constexpr std::uint64_t defaultSize = 0x2000000000;
  static constexpr std::uint64_t largestSize = 0x8000000000;

  /// Reference count 1, held by the pool API.
  MemoryPool(const cudaMemPoolProps& props, bool defaultPool);
  MemoryPool(const MemoryPool&) = delete;
  MemoryPool& operator=(const MemoryPool&) = delete;
  /// Hands the memory back when references are left.
  ~MemoryPool();

  /// Takes a reference unless the last one is gone: a released pool never
  /// comes back, so whoever holds a reference may use the allocator.
  [[nodiscard]] bool tryRetain() noexcept;
  /// The last reference returns the committed blocks and the ranges to the
  /// parents and deletes the pool allocators.
  void release();

  /// The most address space the pool takes from its parents together: the
  /// maximum size, or the default size, in whole blocks of the large one.
  std::uint64_t maxSize() const { return maxSize_; }

  /// Only while holding a reference.
  PoolAllocators& allocators() { return *allocators_; }
  std::uint64_t references() const { return references_.load(std::memory_order_relaxed); }

  const cudaMemLocationType locationType;
  const int locationId;
  const cudaMemAllocationType allocationType;
  const bool defaultPool;
  /// Set once, by the registry, when the application destroys the pool.
  std::atomic<bool> destroyed{false};

private:
  void handBack();

  std::atomic<std::uint64_t> references_{1};
  std::uint64_t maxSize_ = 0;
  std::unique_ptr<PoolAllocators> allocators_;
};

/// One reference to a pool for the length of a call; empty when the pool is
/// already released.
class PoolReference {
public:
  explicit PoolReference(MemoryPool& pool) noexcept : pool_(pool.tryRetain() ? &pool : nullptr) {}
  PoolReference(PoolReference&& other) noexcept : pool_(std::exchange(other.pool_, nullptr)) {}
  PoolReference& operator=(PoolReference&&) = delete;
  ~PoolReference() {
    if (pool_) pool_->release();
  }
  explicit operator bool() const noexcept { return pool_ != nullptr; }
  MemoryPool* operator->() const noexcept { return pool_; }
  MemoryPool& operator*() const noexcept { return *pool_; }

private:
  MemoryPool* pool_;
};

} // namespace quorvane
