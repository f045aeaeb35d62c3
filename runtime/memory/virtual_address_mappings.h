// Virtual-memory mappings found by address: the references that unmapping
// drops and that retaining by address takes. Each lookup takes the
// reference under the registry lock, while the record still names the
// handle; the last reference removes that record before the handle goes, so
// no lookup reaches a deleted handle.
#pragma once

#include <cstdint>

namespace quorvane {

class AllocationRegistry;
class PhysicalMemoryHandle;

/// The handle mapped where `address` lies, with one reference more.
PhysicalMemoryHandle& retainMappedHandle(AllocationRegistry& registry, std::uint64_t address);

/// Drops one reference per mapping, from the one containing `address` on,
/// each pass advancing by that mapping's size until `size` is used up. A
/// pass that fails leaves the earlier ones done.
void unmapMappings(AllocationRegistry& registry, std::uint64_t address, std::uint64_t size);

} // namespace quorvane
