/*
 * Finds the physical-memory handle mapped at a virtual address through the allocation registry,
 * and takes or drops references on it. Lookups and reference changes happen under the registry's
 * shared lock, while the record still names its handle. A handle whose last reference drops is
 * destroyed only after that lock is released. Unmapping walks back-to-back mappings, one pass
 * each, and mappedRunEnd measures how far such a run of mapped records extends inside one
 * reservation.
 */
#include "memory/virtual_address_mappings.h"

#include <shared_mutex>

#include "foundation/api_error.h"
#include "memory/allocation_registry.h"
#include "memory/physical_memory_handle.h"

namespace quorvane {
namespace {

/// The handle that the record containing `address` names, or null; the
/// registry lock must be held.
PhysicalMemoryHandle* mappedHandleAt(AllocationRegistry& registry, std::uint64_t address) {
  Allocation* record = registry.findAllocation(address);
  // A record that names no physical handle counts as unmapped, as does no record at all.
  return record ? record->extras.physicalHandle : nullptr;
}

/// Refuses what cannot be a mapping, by what the registry knows of `ptr`.
void checkUnmappable(const PointerInfo& info) {
  switch (info.type) {
  case PointerMemoryType::Unknown:
    refuseValue("ptr is unknown");
  case PointerMemoryType::ReservedAddress:
    refuseValue("ptr points to an address reservation with no allocation");
  case PointerMemoryType::PinnedHost:
    refuseValue("ptr points to pinned memory");
  case PointerMemoryType::RuntimeAllocation: break;
  }
  if (!info.base) refuseValue("ptr does not point into a tracked allocation");
}

} // namespace

PhysicalMemoryHandle& retainMappedHandle(AllocationRegistry& registry, std::uint64_t address) {
  const PointerInfo info = registry.getPointerInfo(address);
  if (info.type == PointerMemoryType::Unknown) refuseValue("addr points to unknown memory");
  if (!info.base) refuseValue("addr does not point into a tracked allocation");
  std::shared_lock lock(registry.registryLock());
  PhysicalMemoryHandle* handle = mappedHandleAt(registry, address);
  // A handle that is found but no longer alive is refused like an unmapped address.
  if (!handle || !handle->retainIfAlive()) refuseValue("addr does not point to a mapped allocation");
  return *handle;
}

void unmapMappings(AllocationRegistry& registry, std::uint64_t address, std::uint64_t size) {
  while (size != 0) {
    checkUnmappable(registry.getPointerInfo(address));
    PhysicalMemoryHandle* handle;
    bool last = false;
    // Read before the reference goes: the last one deletes the handle.
    std::uint64_t mappedSize;
    {
      std::shared_lock lock(registry.registryLock());
      handle = mappedHandleAt(registry, address);
      if (!handle) refuseValue("ptr does not point to a mapped allocation");
      mappedSize = handle->mappedSize();
      // Checked before the drop: 0x1000 bytes left over a 0x2000-byte mapping is refused with no
      // reference dropped.
      if (size < mappedSize) refuseValue("Cannot unmap a partial cuMemMap.");
      if (!handle->dropIfAlive(last)) refuseValue("ptr does not point to a mapped allocation");
    }
    // Runs after the shared lock's scope has closed.
    if (last) handle->destroy(registry);
    // Uses the size read under the lock; e.g. size 0x3000 over mappings of 0x1000 and 0x2000 takes
    // two passes.
    address += mappedSize;
    size -= mappedSize;
  }
}

std::uint64_t AllocationRegistry::mappedRunEnd(std::uint64_t address) {
  std::shared_lock lock(lock_);
  auto next = allocations_.upper_bound(address);
  if (next == allocations_.begin()) return 0;
  auto record = std::prev(next);
  // Unsigned distance: an address past the record's end, or a record without a handle, ends the
  // search with 0.
  if (address - record->first >= record->second.size || !record->second.extras.physicalHandle) return 0;
  auto reservation = findReservation(address);
  if (reservation == reservations_.end()) return 0;
  const std::uint64_t reservationEnd = reservation->first + reservation->second.size;
  std::uint64_t end = record->first + record->second.size;
  // Mappings lie inside their reservation, so one that starts before its
  // end belongs to it.
  for (; next != allocations_.end() && next->first == end && end < reservationEnd && next->second.extras.physicalHandle;
       ++next)
    end += next->second.size;
  // E.g. mapped records at 0x1000 (0x1000 bytes) and 0x2000 (0x2000 bytes) in a reservation ending
  // at 0x5000 give 0x4000.
  return end;
}

} // namespace quorvane
