// The HSAKMT flag words that the runtime's memory records translate into.
//
// One table says which record field sets which bit for each of the three
// uses (device allocation, host allocation, pinning), so the three words
// cannot drift apart.
#pragma once

#include <cstdint>

#include <quorvane/export.h>

#include "memory/memory_flags.h"

namespace quorvane {

/// Flag word of hsaKmtAllocMemory for device memory; `fixedAddress` when the
/// caller names the address.
QUORVANE_EXPORT std::uint32_t deviceAllocationFlagWord(const DeviceMemoryFlags& flags, bool fixedAddress);
/// Flag word of hsaKmtAllocMemory for host memory.
QUORVANE_EXPORT std::uint32_t hostAllocationFlagWord(const HostMemoryFlags& flags, bool fixedAddress);
/// Flag word of hsaKmtRegisterMemoryWithFlags when pinning: never non-paged,
/// never at a fixed address (the memory already exists).
QUORVANE_EXPORT std::uint32_t pinFlagWord(const HostMemoryFlags& flags);

} // namespace quorvane
