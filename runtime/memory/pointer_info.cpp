// AllocationRegistry::getPointerInfo: the registry's records first, then
// what the address map says.
#include "memory/pointer_info.h"

#include <shared_mutex>

#include "memory/address_classifier.h"
#include "memory/allocation_registry.h"
#include "memory/memory_device.h"

namespace quorvane {

PointerInfo AllocationRegistry::getPointerInfo(std::uint64_t address) {
  PointerInfo info;
  {
    std::shared_lock lock(lock_);
    if (Allocation* record = findAllocation(address)) {
      info.context = record->context;
      info.type = record->kind == AllocationKind::PinnedHost ? PointerMemoryType::PinnedHost
                                                               : PointerMemoryType::RuntimeAllocation;
      info.deviceLocal = record->deviceLocal;
      info.associated = record->associated;
      info.flags = record->flags;
      info.size = record->size;
      // Records never overlap, so the containing one is the last that
      // starts at or below the address.
      info.base = std::prev(allocations_.upper_bound(address))->first;
      info.extras = &record->extras;
      info.allocator = record->allocator;
      info.pool = record->pool;
      return info;
    }
    auto reservation = findReservation(address);
    if (reservation != reservations_.end()) {
      info.context = reservation->second.context;
      info.type = PointerMemoryType::ReservedAddress;
      info.size = reservation->second.size;
      return info;
    }
  }
  const AddressClass addressClass = classifyAddress(address);
  const MemoryTopology& topology = memoryTopology();
  // -1 (no device) is signed: it must not read as an ordinal beyond the
  // device count, or host regions would answer as unknown memory.
  if (addressClass.device >= 0 && static_cast<std::size_t>(addressClass.device) >= topology.deviceCount()) return info;
  MemoryDevice* device = topology.deviceOrNull(addressClass.device);
  switch (addressClass.kind) {
  case AddressKind::Unknown: info.type = PointerMemoryType::Unknown; break;
  case AddressKind::VirtualReservation: info.type = PointerMemoryType::ReservedAddress; break;
  default: info.type = PointerMemoryType::RuntimeAllocation; break;
  }
  info.deviceLocal = addressClass.deviceLocal ? device : nullptr;
  info.associated = addressClass.inMappedRange ? device : nullptr;
  if (std::optional<MemoryFlags> flags = memoryFlagsForKind(addressClass.kind)) info.flags = *flags;
  return info;
}

} // namespace quorvane
