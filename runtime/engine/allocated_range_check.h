// The check that a copy or fill on a stream touches only memory that is
// allocated, before any work is built for it.
#pragma once

#include <cstdint>

#include "memory/pointer_info.h"

namespace quorvane {

class AllocationRegistry;

/// Refuses (code 1) `span` bytes at `address`, which `info` describes, when
/// they start in freed or never handed out memory of the application's
/// regions or in reserved address space without memory, or when they run
/// past the end of their allocation. Graph allocations left live by a launch
/// count as allocations; virtual-memory mappings that follow each other in
/// one reservation count as one. `side` names the endpoint in the texts
/// ("copy destination").
void checkAllocatedRange(AllocationRegistry& registry, const PointerInfo& info, std::uint64_t address,
                         std::uint64_t span, const char* side);

} // namespace quorvane
