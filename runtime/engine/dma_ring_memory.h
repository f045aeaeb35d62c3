// Host memory for SDMA rings.
#pragma once

#include <cstdint>

#include <quorvane/export.h>

namespace quorvane::Graph {

/// Gives SDMA queues their ring buffers. The device hands its host-memory
/// allocator in through this; without one, rings come from HSAKMT directly.
class QUORVANE_EXPORT DmaRingMemory {
public:
  virtual ~DmaRingMemory();
  /// `bytes` of host memory the engine can read, aligned to at least 256.
  /// Throws on failure.
  virtual void* allocate(std::uint64_t bytes) = 0;
  virtual void free(void* ring, std::uint64_t bytes) noexcept = 0;
};

/// Rings as host memory allocated through HSAKMT on the CPU node and mapped
/// for the GPU node that runs the queue.
class QUORVANE_EXPORT KmtDmaRingMemory final : public DmaRingMemory {
public:
  explicit KmtDmaRingMemory(std::uint32_t gpuNode) : gpuNode(gpuNode) {}
  /// Code 2 "Could not allocate SDMA ring." with the HSAKMT status.
  void* allocate(std::uint64_t bytes) override;
  void free(void* ring, std::uint64_t bytes) noexcept override;

private:
  std::uint32_t gpuNode;
};

} // namespace quorvane::Graph
