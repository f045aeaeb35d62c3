#include "engine/allocated_range_check.h"

#include <algorithm>

#include "foundation/api_error.h"
#include "memory/allocation.h"
#include "memory/allocation_registry.h"
#include "memory/address_classifier.h"
#include "memory/graph_allocation_seam.h"

namespace quorvane {
namespace {

/// Regions whose memory the application allocates; an address there without
/// a record was freed or never handed out.
bool isApplicationRegion(AddressKind kind) {
  switch (kind) {
  case AddressKind::HostLarge:
  case AddressKind::HostSmall:
  case AddressKind::HostMedium:
  case AddressKind::ManagedLarge:
  case AddressKind::ManagedSmall:
  case AddressKind::ManagedMedium:
  case AddressKind::DeviceLarge:
  case AddressKind::DeviceSmall:
  case AddressKind::DeviceMedium: return true;
  default: return false;
  }
}

} // namespace

void checkAllocatedRange(AllocationRegistry& registry, const PointerInfo& info, std::uint64_t address,
                         std::uint64_t span, const char* side) {
  if (span == 0) return;
  std::uint64_t base = info.base, size = info.size;
  if (base == 0) {
    const bool unallocated = info.type == PointerMemoryType::ReservedAddress ||
                             isApplicationRegion(classifyAddress(address).kind);
    if (!unallocated) return;
    // Graph allocations have no record here; only this refusal path asks
    // the graph layer, so no copy or fill of recorded memory pays for it.
    const GraphAllocationExtent graphExtent = graphAllocationExtent();
    if (info.type == PointerMemoryType::ReservedAddress || !graphExtent || !graphExtent(address, base, size))
      throw ApiError(cudaErrorInvalidValue, "The %s 0x%llx is not allocated memory", side,
                     static_cast<unsigned long long>(address));
  }
  std::uint64_t end = base + size;
  if (address >= base && span > end - address && info.extras && info.extras->physicalHandle)
    end = std::max(end, registry.mappedRunEnd(address));
  if (address < base || span > end - address)
    throw ApiError(cudaErrorInvalidValue, "The %s runs past the end of its allocation", side);
}

} // namespace quorvane
