// The registry's records of IPC imports, and the peer access that opening
// one enables.
//
// Peer access is changed after the registry's lock is released: enabling it
// may run a device's set-up, which allocates through the registry.
#include <algorithm>
#include <exception>
#include <mutex>

#include "foundation/api_error.h"
#include "memory/address_cast.h"
#include "memory/allocation_registry.h"
#include "memory/memory_device.h"
#include "memory/registry_context.h"

namespace quorvane {
namespace {

std::uint64_t peerBit(const MemoryDevice& device) { return std::uint64_t{1} << device.ordinal; }

} // namespace

std::uint64_t AllocationRegistry::openIpcHandle(const IpcMemoryDescriptor& descriptor, bool recordContext) {
  // Always resolved: the peer check needs the caller's device.
  CUDAContext* context = owningContext(true);
  MemoryDevice* caller = deviceOfContext(context);
  IpcOpenResult opened;
  {
    std::lock_guard lock(lock_);
    opened = ipcImports_.open(descriptor);
    if (opened.newAddress) {
      Allocation& record = newRecord(opened.address);
      record.context = recordContext ? context : nullptr;
      record.kind = AllocationKind::IpcImport;
      record.deviceLocal = opened.host ? nullptr : opened.device;
      record.associated = opened.device;
      record.flags = opened.host ? MemoryFlags{HostMemoryFlags{}} : MemoryFlags{DeviceMemoryFlags{1, 0, 0}};
      record.size = opened.size;
    } else {
      // Two handles can name one address with different sizes (an
      // allocation freed and made again in the same blocks): the record
      // covers the larger, which the blocks hold.
      Allocation& record = allocations_.at(opened.address);
      record.size = std::max(record.size, opened.size);
    }
  }
  if (!opened.device || !caller || caller == opened.device) return opened.address;
  try {
    bool enabled;
    {
      std::lock_guard lock(lock_);
      enabled = (allocations_.at(opened.address).peerBits & peerBit(*caller)) != 0;
    }
    if (!enabled) {
      opened.device->enablePeerAccess(*caller);
      std::unique_lock lock(lock_);
      Allocation& record = allocations_.at(opened.address);
      const bool raced = (record.peerBits & peerBit(*caller)) != 0;
      record.peerBits |= peerBit(*caller);
      lock.unlock();
      // Another open of the address enabled it meanwhile: one enable per
      // record, so that the record's close takes back exactly one.
      if (raced) opened.device->dropPeerAccess(*caller);
    }
  } catch (...) {
    // The caller cannot reach the memory: this open did not happen.
    try {
      closeIpcHandle(opened.address);
    } catch (const ApiError&) {
    }
    throw;
  }
  return opened.address;
}

void AllocationRegistry::closeIpcHandle(std::uint64_t address) {
  if (address == 0) return;
  Allocation closed;
  std::exception_ptr failure;
  {
    std::unique_lock lock(lock_);
    auto found = findLive(address);
    if (found == allocations_.end() || found->second.kind != AllocationKind::IpcImport) {
      const bool inside = found == allocations_.end() && findAllocation(address) != nullptr;
      lock.unlock();
      if (inside)
        throw ApiError(cudaErrorInvalidValue,
                       "Attempt to unimport IPC memory using pointer 0x%llx not at the start of the imported range",
                       hexAddress(address));
      throw ApiError(cudaErrorInvalidValue, "Attempt to unimport IPC memory at 0x%llx that is not imported",
                     hexAddress(address));
    }
    try {
      if (!ipcImports_.close(address)) return;
    } catch (const ApiError&) {
      // The table has let the address go: a record kept would stand for
      // memory that nothing backs and that no later close could remove.
      failure = std::current_exception();
    }
    closed = takeRecord(found);
  }
  dropPeerAccess(closed);
  if (failure) std::rethrow_exception(failure);
}

void AllocationRegistry::dropPeerAccess(const Allocation& closed) {
  if (!closed.peerBits) return;
  const MemoryTopology& topology = memoryTopology();
  for (std::int32_t ordinal = 0; ordinal < 64; ++ordinal) {
    if (!((closed.peerBits >> ordinal) & 1)) continue;
    MemoryDevice* peer = topology.deviceOrNull(ordinal);
    if (!peer)
      throw ApiError(cudaErrorInvalidDevice, "Device ID %i is out of range (%lu devices)", ordinal,
                     static_cast<unsigned long>(topology.deviceCount()));
    closed.associated->dropPeerAccess(*peer);
  }
}

} // namespace quorvane
