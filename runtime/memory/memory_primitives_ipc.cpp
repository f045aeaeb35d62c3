// The HSAKMT side of sharing memory between processes: one block at a time.
#include <cstring>
#include <vector>

#include "foundation/api_error.h"
#include "foundation/platform_status.h"
#include "hsakmt/memory.h"
#include "memory/address_cast.h"
#include "memory/memory_device.h"
#include "memory/memory_primitives.h"

namespace quorvane {
namespace {

// Like hostMappingMismatchText, the HSA_USE_SVM setting only picks which explanation the error
// carries.
const char* importMappingMismatchText() {
  return isHsaSvmDisabled() ? "Could not map IPC memory to device with the same address because environment "
                              "variable HSA_USE_SVM=0."
                            : "Could not map IPC memory to device with the same address.  Make sure your Linux "
                              "kernel is compiled with CONFIG_HSA_AMD_SVM=y.";
}

} // namespace

// Asks the driver for a share handle of the block and copies its 32 raw bytes into slot;
// importIpcBlock reads them back byte for byte.
void exportIpcBlock(unsigned char* slot, std::uint64_t blockAddress, std::uint64_t blockSize) {
  HsaSharedMemoryHandle handle{};
  checkHsaKmt(hsaKmtShareMemory(addressPointer(blockAddress), blockSize, &handle), cudaErrorMemoryAllocation,
              "Could not export IPC memory. Note: The upstream Linux kernel might not support AMDGPU IPC memory. "
              "Install AMD's kernel module if you have not already.");
  // Ties the slot size to the handle type, so a handle of another size fails the build instead of
  // overrunning the 32-byte slot.
  static_assert(sizeof(handle) == 32);
  std::memcpy(slot, &handle, sizeof(handle));
}

void importIpcBlock(const unsigned char* slot, std::uint64_t size, bool host, const MemoryDevice* device,
                    std::uint64_t address, const std::uint32_t* nodes, std::uint64_t nodeCount) {
  HsaSharedMemoryHandle handle;
  std::memcpy(&handle, slot, sizeof(handle));
  // placed starts as the wanted address (null for 0) and receives the address at which the driver
  // placed the block.
  void* placed = addressPointer(address);
  HSAuint64 placedSize = 0;
  checkHsaKmt(hsaKmtRegisterSharedHandle(&handle, &placed, &placedSize), cudaErrorMemoryAllocation,
              "Could not import IPC memory.");
  // Undoes the import (unmap, then deregister) and always throws: with the driver status through
  // throwHsaKmtError, otherwise as a plain ApiError. The checks below rely on it never returning.
  const auto fail = [&](HSAKMT_STATUS status, cudaError code, const char* message) {
    hsaKmtUnmapMemoryToGPU(placed);
    hsaKmtDeregisterMemory(placed);
    if (status != HSAKMT_STATUS_SUCCESS) throwHsaKmtError(status, code, message);
    throw ApiError(code, "%s", message);
  };
  // The size must match exactly. With address 0 any placement is accepted; otherwise it must be
  // address itself.
  if (placedSize != size) fail(HSAKMT_STATUS_SUCCESS, cudaErrorMemoryAllocation, "Imported IPC memory has unexpected size.");
  if (address && reinterpret_cast<std::uint64_t>(placed) != address)
    fail(HSAKMT_STATUS_SUCCESS, cudaErrorMemoryAllocation,
         "Imported IPC memory has unexpected address. Are you using VELDO's HSAKMT?");
  // Defaults like the allocators: the caller's nodes, else the device's node, else every device
  // node in the topology.
  std::vector<std::uint32_t> nodeList(nodes, nodes + nodeCount);
  if (nodeList.empty()) {
    if (device)
      nodeList.push_back(device->kmtNode);
    else
      nodeList = memoryTopology().deviceKmtNodes;
  }
  HsaMemMapFlags flags;
  // Host blocks map with the same word allocateHostMemory uses, and device blocks map with 0.
  flags.Value = host ? 0x40 : 0;
  HSAuint64 gpuAddress = 0;
  HSAKMT_STATUS status = hsaKmtMapMemoryToGPUNodes(placed, size, &gpuAddress, flags, nodeList.size(), nodeList.data());
  if (status != HSAKMT_STATUS_SUCCESS) fail(status, cudaErrorMemoryAllocation, "Could not map memory to device");
  // As in allocateHostMemory, a reported 0 passes and any other differing address is refused after
  // undoing the import.
  if (gpuAddress != 0 && gpuAddress != reinterpret_cast<std::uint64_t>(placed))
    fail(HSAKMT_STATUS_SUCCESS, cudaErrorNotSupported, importMappingMismatchText());
}

// Takes the address at which importIpcBlock placed the block.
void unregisterIpcBlock(std::uint64_t address) {
  checkHsaKmt(hsaKmtDeregisterMemory(addressPointer(address)), cudaErrorUnknown,
              "Could not un-register imported IPC memory.");
}

} // namespace quorvane
