// What an allocator that ran out of memory gives back before it retries:
// the unused blocks of every allocator of the same memory, whichever
// allocator freed them.
//
// Both run without any region mutex held by the caller and never wait for a
// device's lazy set-up: a device whose allocator set is not published yet
// has nothing to give back, and waiting for its set-up mutex could deadlock
// against a set-up that is itself waiting for memory.
#pragma once

#include <quorvane/export.h>

namespace quorvane {

class MemoryDevice;

/// Unused blocks of every allocator that host memory backs: the process's
/// pinned and managed-memory allocators, every set-up device's host
/// allocators and those of its device allocators that fall back to host
/// memory, and the pools of host memory.
QUORVANE_EXPORT void collectUnusedHostMemory();

/// Unused blocks of every allocator of the device's own memory: its device
/// allocators and the pools on it.
QUORVANE_EXPORT void collectUnusedDeviceMemory(MemoryDevice& device);

} // namespace quorvane
