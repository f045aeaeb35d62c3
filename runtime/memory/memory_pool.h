// A memory pool: a range reserved in a parent region allocator and served by
// an allocator of its own, which takes over the parent's committed blocks in
// the range and hands them back when the pool goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <driver_types.h>
#include <quorvane/export.h>

#include "memory/memory_allocator.h"

namespace quorvane {

class QUORVANE_EXPORT MemoryPool {
public:
  /// Every pool allocation is padded to 512 bytes.
  static constexpr std::uint32_t unitLog2 = 9;
  /// The range reserved when the properties name no maximum size.
  static constexpr std::uint64_t defaultSize = 0x2000000000;
  static constexpr std::uint64_t largestSize = 0x8000000000;

  /// Reference count 1, held by the pool API.
  MemoryPool(const cudaMemPoolProps& props, bool defaultPool);
  MemoryPool(const MemoryPool&) = delete;
  MemoryPool& operator=(const MemoryPool&) = delete;

  void retain() { references_.fetch_add(1, std::memory_order_relaxed); }
  /// The last reference returns the committed blocks and the range to the
  /// parent and deletes the pool.
  void release();

  MemoryAllocator& allocator() { return *allocator_; }
  MemoryAllocator& parent() { return *parent_; }
  std::uint64_t references() const { return references_.load(std::memory_order_relaxed); }

  const cudaMemLocationType locationType;
  const int locationId;
  const cudaMemAllocationType allocationType;
  const bool defaultPool;
  /// Set by the pool API when the application destroys the pool.
  std::atomic<bool> destroyed{false};

private:
  ~MemoryPool();

  std::atomic<std::uint64_t> references_{1};
  MemoryAllocator* parent_ = nullptr;
  std::unique_ptr<MemoryAllocator> allocator_;
};

} // namespace quorvane
