// What the runtime knows about an address.
#pragma once

#include <cstdint>

#include "memory/memory_flags.h"

namespace quorvane {

class CUDAContext;
class MemoryAllocator;
class MemoryDevice;
class MemoryPool;
struct AllocationExtras;

enum class PointerMemoryType : std::uint32_t {
  Unknown = 0,
  ReservedAddress = 1,
  /// An allocation, IPC import or interop record, or an unrecorded address
  /// inside one of the runtime's regions.
  RuntimeAllocation = 2,
  PinnedHost = 3,
};

struct PointerInfo {
  CUDAContext* context = nullptr;
  PointerMemoryType type = PointerMemoryType::Unknown;
  /// The device whose local memory it is.
  MemoryDevice* deviceLocal = nullptr;
  MemoryDevice* associated = nullptr;
  MemoryFlags flags = HostMemoryFlags{};
  /// Of the record; 0 without one.
  std::uint64_t size = 0;
  /// Start of the allocation record; 0 otherwise.
  std::uint64_t base = 0;
  AllocationExtras* extras = nullptr;
  MemoryAllocator* allocator = nullptr;
  /// The pool the allocation came from; null otherwise.
  MemoryPool* pool = nullptr;
};

} // namespace quorvane
