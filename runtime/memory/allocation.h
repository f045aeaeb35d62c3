// The records of the allocation registry.
#pragma once

#include <cstdint>

#include "memory/memory_flags.h"

namespace quorvane {

class CUDAContext;
class MemoryAllocator;
class MemoryDevice;
class MemoryPool;
class PhysicalMemoryHandle;

enum class AllocationKind : std::uint32_t {
  Allocation = 0,
  PinnedHost = 1,
  IpcImport = 2,
  GraphicsInterop = 3,
};

/// What the entry points keep beside a record; zero on creation.
struct AllocationExtras {
  /// The virtual-memory handle mapped here, if any.
  PhysicalMemoryHandle* physicalHandle = nullptr;
  /// Flags of the host-allocation entry points.
  std::uint32_t hostAllocFlags = 0;
  /// The synchronous-memory-operations attribute.
  std::uint8_t syncMemops = 0;
};

/// One range the runtime handed out or knows by address; keyed by its start.
struct Allocation {
  /// The region allocator the range came from; null for memory taken
  /// directly from HSAKMT, pool memory, pinned, imported and interop ranges.
  MemoryAllocator* allocator = nullptr;
  MemoryPool* pool = nullptr;
  /// The context whose destruction frees the range, or null.
  CUDAContext* context = nullptr;
  AllocationKind kind = AllocationKind::Allocation;
  /// Set for device-local memory; then `flags` holds device flags.
  MemoryDevice* deviceLocal = nullptr;
  MemoryDevice* associated = nullptr;
  MemoryFlags flags = HostMemoryFlags{};
  std::uint64_t size = 0;
  /// For memory taken directly from HSAKMT at a named address: what the
  /// primitive returned, which is what free gives back.
  std::uint64_t backingAddress = 0;
  /// Bit d: opening this import enabled peer access towards device d.
  std::uint64_t peerBits = 0;
  /// Non-zero while a free that work already enqueued will make holds the
  /// range: the claim that free names it by (AllocationRegistry::claimFree).
  std::uint64_t freeClaim = 0;
  AllocationExtras extras;
  /// Set while the record's range, freed, waits in a thread's cache of
  /// freed ranges: the record stays in place for that thread's next
  /// allocation of the range and counts as no record meanwhile. Read and
  /// written atomically under the registry's shared lock, plainly under its
  /// exclusive one.
  std::uint8_t freed = 0;

  /// The host flags, or null for device-local memory.
  const HostMemoryFlags* hostFlags() const { return std::get_if<HostMemoryFlags>(&flags); }
};

struct AddressReservation {
  CUDAContext* context = nullptr;
  /// As requested, before padding to pages.
  std::uint64_t size = 0;
};

/// The smaller allocators of one kind of memory: a request of at most
/// 2^(smallLimitLog2 - 1) bytes tries the small one first, of at most
/// 2^(mediumLimitLog2 - 1) the medium one.
struct AllocatorSizeClasses {
  MemoryAllocator* small;
  std::uint64_t smallLimitLog2;
  MemoryAllocator* medium;
  std::uint64_t mediumLimitLog2;
};

} // namespace quorvane
