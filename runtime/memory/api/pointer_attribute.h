// The answer of each pointer attribute, from the registry's pointer
// information.
#pragma once

#include <cstdint>

#include "memory/pointer_info.h"

namespace quorvane {

/// Writes the value of `attribute` (CUpointer_attribute numbering) for `ptr`
/// to `data`, 32 or 64 bits wide, and tells whether the pointer counts as
/// known for it. Code 801 for the attributes the runtime does not answer,
/// code 1 for numbers outside the table; neither writes anything.
/// Runtime allocations and pinned host memory: the memory the devices
/// reach at the same address.
bool isMappedMemory(const PointerInfo& info);

/// Managed memory: host memory of a runtime allocation that shared virtual
/// memory backs.
bool isManagedMemory(const PointerInfo& info);

bool getPointerAttribute(int attribute, void* data, std::uint64_t ptr, const PointerInfo& info);

} // namespace quorvane
