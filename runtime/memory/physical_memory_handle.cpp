/*
 * Implements the counted life of a virtual-memory allocation handle. map takes a reference and
 * commits registry memory on the first map, while release and releaseByApplication drop
 * references. The drop that reaches zero calls destroy, which clears the record's pointer to the
 * handle, frees the memory and deletes the object. Counts change only through compare-and-swap
 * loops that never go below zero, and a zero count is never raised again.
 */
#include "memory/physical_memory_handle.h"

#include <mutex>

#include "foundation/api_error.h"
#include "memory/allocation_registry.h"
#include "memory/memory_device.h"

namespace quorvane {

void PhysicalMemoryHandle::map(AllocationRegistry& registry, std::uint64_t address, std::uint64_t size,
                               std::uint64_t offset) {
  // The range check follows under this lock. With size_ 8192, size 4096 and offset 8192, it
  // refuses because 8192 > 8192 - 4096, and testing size > size_ first keeps that subtraction from
  // wrapping.
  std::unique_lock lock(mappingLock_);
  // Compared without forming size + offset, which may wrap.
  if (size > size_ || offset > size_ - size)
    throw ApiError(cudaErrorInvalidValue, "%s", "size + offset > handle->size");
  // A later map is checked against the first place before counting, so a refused map takes no
  // reference.
  if (mappedAddress_) checkSamePlace(address, size, offset);
  // Counted before committing, so an application release racing the first commit cannot bring the
  // count to zero and delete the handle mid-commit; the catch below takes the reference back.
  refCount_.fetch_add(1, std::memory_order_relaxed);
  // Already mapped: only the reference is added.
  if (mappedAddress_) return;
  try {
    commit(registry, address, size, offset);
  } catch (...) {
    bool last = false;
    dropIfAlive(last);
    // Unlocked before destroy, because destroy deletes this object and with it the mutex this lock
    // holds.
    lock.unlock();
    if (last) destroy(registry);
    throw;
  }
}

void PhysicalMemoryHandle::checkSamePlace(std::uint64_t address, std::uint64_t size, std::uint64_t offset) const {
  if (mappedAddress_ != address)
    throw ApiError(cudaErrorNotSupported, "%s", "Cannot remap allocation to new address.");
  if (mappedSize_ != size) throw ApiError(cudaErrorNotSupported, "%s", "Cannot remap allocation to new size.");
  if (mappedOffset_ != offset) throw ApiError(cudaErrorNotSupported, "%s", "Cannot remap allocation to new offset.");
}

void PhysicalMemoryHandle::commit(AllocationRegistry& registry, std::uint64_t address, std::uint64_t size,
                                  std::uint64_t offset) {
  const MemoryTopology& topology = memoryTopology();
  // The device is looked up by the properties' location id; an unknown id fails before anything is
  // committed.
  MemoryDevice* device = topology.deviceOrNull(prop_.location.id);
  if (!device)
    throw ApiError(cudaErrorInvalidDevice, "Device ID %i is out of range (%lu devices)", prop_.location.id,
                   static_cast<unsigned long>(topology.deviceCount()));
  const DeviceMemoryFlags flags{.cached = 1, .executable = 0, .hostAccessible = 0};
  // Commits size bytes of cached, non-executable device memory at address; the offset is only
  // recorded, not used for the commit.
  registry.allocateAt(device, false, static_cast<std::int64_t>(size), address, &flags, HostMemoryFlags{});
  // Whoever finds the handle through the record reads the mapping under
  // the registry lock, so both change under it together.
  std::lock_guard registryLock(registry.registryLock());
  Allocation* record = registry.findAllocation(address);
  // Only a free racing this map, of an address it has not handed out yet.
  if (!record)
    throw ApiError(cudaErrorInvalidValue, "Memory mapped at 0x%llx was freed before the map completed",
                   static_cast<unsigned long long>(address));
  // The record's pointer and the mapped place are set together under the registry lock. A nonzero
  // mappedAddress_ is what later maps and destroy treat as mapped.
  record->extras.physicalHandle = this;
  mappedAddress_ = address;
  mappedSize_ = size;
  mappedOffset_ = offset;
}

PhysicalMemoryHandle* PhysicalMemoryHandle::heldByApplication(CUmemGenericAllocationHandle value) {
  // A value that fails the live check returns null before the address is formed from it.
  if (!isLiveHandleValue(value, HandleKind::allocationHandle)) return nullptr;
  PhysicalMemoryHandle* handle = fromValue(value);
  return handle->applicationReferences_.load(std::memory_order_acquire) ? handle : nullptr;
}

bool PhysicalMemoryHandle::releaseByApplication(AllocationRegistry& registry) {
  // Takes one of the application's references only while any remain, so held 1 becomes 0 and one
  // count is dropped, while held 0 returns false with both counts untouched.
  std::uint64_t held = applicationReferences_.load(std::memory_order_relaxed);
  do {
    if (held == 0) return false;
  } while (!applicationReferences_.compare_exchange_weak(held, held - 1, std::memory_order_acq_rel));
  release(registry);
  return true;
}

void PhysicalMemoryHandle::release(AllocationRegistry& registry) {
  bool last = false;
  // Only the drop that took the count from 1 to 0 destroys; a drop that finds zero changes
  // nothing.
  if (dropIfAlive(last) && last) destroy(registry);
}

bool PhysicalMemoryHandle::retainIfAlive() {
  std::uint64_t count = refCount_.load(std::memory_order_relaxed);
  do {
    // Never raises a zero count, because zero means the last reference is gone and destroy may
    // already be running.
    if (count == 0) return false;
  } while (!refCount_.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel, std::memory_order_relaxed));
  return true;
}

bool PhysicalMemoryHandle::dropIfAlive(bool& last) {
  std::uint64_t count = refCount_.load(std::memory_order_relaxed);
  do {
    if (count == 0) return false;
  } while (!refCount_.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel, std::memory_order_relaxed));
  // count holds the value before the decrement, so the drop from 1 to 0 is the one that sets last.
  last = count == 1;
  return true;
}

void PhysicalMemoryHandle::destroy(AllocationRegistry& registry) {
  // Read before anything is freed. A handle that was never mapped has 0 here and only the object
  // is deleted.
  const std::uint64_t address = mappedAddress_;
  try {
    // Removing the record first means no address lookup finds the handle
    // once it is deleted; the registry frees only records no handle names.
    if (address) {
      {
        std::lock_guard registryLock(registry.registryLock());
        if (Allocation* record = registry.findAllocation(address)) record->extras.physicalHandle = nullptr;
      }
      registry.free(address);
    }
  } catch (...) {
    // The object is deleted on both paths, so a failed free still ends the handle, and the error
    // is rethrown afterwards.
    delete this;
    throw;
  }
  delete this;
}

} // namespace quorvane
