// What an allocator that ran out of memory gives back before it retries.
//
// Both run without any region mutex held by the caller and never wait for a
// device's lazy set-up: a device whose allocator set is not published yet
// has nothing to give back, and waiting for its set-up mutex could deadlock
// against a set-up that is itself waiting for memory.
#pragma once

#include <quorvane/export.h>

namespace quorvane {

class MemoryDevice;

/// Unused blocks of the managed-memory allocators and of every set-up
/// device's host allocators.
QUORVANE_EXPORT void collectUnusedHostMemory();

/// Unused blocks of the device's seven device allocators.
QUORVANE_EXPORT void collectUnusedDeviceMemory(MemoryDevice& device);

} // namespace quorvane
