// The only places where memory management talks to the kernel driver
// through HSAKMT, or to the HSA runtime for plain memory operations.
//
// Each wraps one operation, insists that memory lies at the address the
// runtime chose, and turns failures into ApiError with a fixed text. Out of
// memory from an allocation is OOMToken instead, so that the region
// allocators can collect and retry.
#pragma once

#include <cstdint>

#include <quorvane/export.h>

#include "hsa/agent.h"
#include "memory/memory_flags.h"

namespace quorvane {

class MemoryDevice;

/// Device memory on the device's node at `address` (0: anywhere), mapped to
/// `nodes` or, without nodes, to the device's own node.
QUORVANE_EXPORT std::uint64_t allocateDeviceMemory(std::uint64_t size, const MemoryDevice& device,
                                                   const DeviceMemoryFlags& flags, std::uint64_t address,
                                                   const std::uint32_t* nodes, std::uint64_t nodeCount);

/// Host memory at `address` (0: anywhere), mapped to `nodes` or, without
/// nodes, to the device's node, or to every device's node without a device.
QUORVANE_EXPORT std::uint64_t allocateHostMemory(std::uint64_t size, const MemoryDevice* device,
                                                 const HostMemoryFlags& flags, std::uint64_t address,
                                                 const std::uint32_t* nodes, std::uint64_t nodeCount);

/// Frees memory of either allocation primitive; `hostFlags` is null for
/// device memory.
QUORVANE_EXPORT void freeMemory(std::uint64_t address, std::uint64_t size, const HostMemoryFlags* hostFlags);

/// Registers the page span of [address, address + size) and maps it to the
/// device at the same address.
QUORVANE_EXPORT void pinHostMemory(std::uint64_t address, std::uint64_t size, const MemoryDevice& device,
                                   const HostMemoryFlags& flags);
QUORVANE_EXPORT void unpinHostMemory(std::uint64_t address);

/// Extends existing memory to newly enabled peers.
QUORVANE_EXPORT void mapMemoryToDevice(std::uint64_t address, std::uint64_t size, const std::uint32_t* nodes,
                                       std::uint64_t nodeCount);
/// Writes the HSAKMT share handle of one block into a 32-byte export slot.
QUORVANE_EXPORT void exportIpcBlock(unsigned char* slot, std::uint64_t blockAddress, std::uint64_t blockSize);
/// Places the block a share handle names at `address` and maps it: host
/// memory with host access to `nodes` or every device's node, device memory
/// to `nodes` or the device's own node. Leaves nothing registered on failure.
QUORVANE_EXPORT void importIpcBlock(const unsigned char* slot, std::uint64_t size, bool host,
                                    const MemoryDevice* device, std::uint64_t address, const std::uint32_t* nodes,
                                    std::uint64_t nodeCount);
QUORVANE_EXPORT void unregisterIpcBlock(std::uint64_t address);

/// Migrates shared-virtual memory to the device, or to system memory.
QUORVANE_EXPORT void prefetchMemory(std::uint64_t address, std::uint64_t size, const MemoryDevice* device);

struct GraphicsResource {
  std::uint64_t address;
  std::uint64_t size;
  const void* metadata;
  std::uint32_t metadataSize;
};

QUORVANE_EXPORT GraphicsResource registerGraphicsResource(int dmaBufFd, const MemoryDevice& device);
QUORVANE_EXPORT void unregisterGraphicsResource(std::uint64_t address);

QUORVANE_EXPORT void hsaCopyMemory(void* destination, const void* source, std::uint64_t size);
/// Fills whole aligned words with the HSA fill and the ragged ends by copy.
QUORVANE_EXPORT void hsaFillMemory(void* address, std::uint8_t value, std::uint64_t size);
QUORVANE_EXPORT std::uint64_t getAgentFreeMemory(hsa_agent_t agent);

/// Turns XNACK on when VELDO_AMD_XNACK asked for it.
QUORVANE_EXPORT void enableXnack();
/// HSA_USE_SVM is exactly "0"; chooses between failure texts only.
QUORVANE_EXPORT bool isHsaSvmDisabled();

/// The page span of [address, address + size).
struct PageSpan {
  std::uint64_t start;
  std::uint64_t size;
};
constexpr std::uint64_t pageSize = 4096;
constexpr std::uint64_t pageUp(std::uint64_t value) { return (value + pageSize - 1) & ~(pageSize - 1); }
constexpr PageSpan pageSpanOf(std::uint64_t address, std::uint64_t size) {
  const std::uint64_t start = address & ~(pageSize - 1);
  return {start, pageUp(address + size) - start};
}

} // namespace quorvane
