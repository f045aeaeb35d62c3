// The configuration of a region allocator, read from the environment each
// time one is built.
#pragma once

#include <cstdint>

#include <quorvane/export.h>

#include "memory/address_map.h"

namespace quorvane {

struct AllocatorSettings {
  /// Keep every committed block: the reserve block count of
  /// VELDO_ALLOC_RESERVE_ALL.
  static constexpr std::uint64_t keepAllBlocks = ~std::uint64_t{0};

  /// VELDO_ALLOC_UNIT_SIZE_LOG2, the configured unit before the allocator
  /// raises it to its region's minimum.
  std::uint32_t unitLog2;
  std::uint64_t reserveBlockCount;
  /// VELDO_ALLOC_OOM_GC: an allocation that finds the driver out of memory
  /// first takes back the unused blocks of every allocator of that memory
  /// and tries again (out_of_memory_collection.h). On unless set false:
  /// without it, blocks freed in one allocator stay out of every other's
  /// reach, and memory reported free cannot be allocated.
  bool collectOnOutOfMemory;

  /// The largest configured unit. Every allocator can be built with any
  /// unit up to it: a unit larger than a block spans several blocks, and a
  /// unit that no region can hold (up to 2^64) makes every allocation of that
  /// allocator fail with code 2 when it is asked, not the process at load.
  static constexpr std::uint32_t largestUnitLog2 = 64;

  /// Reads the variables afresh; VELDO_ALLOC_UNIT_SIZE_LOG2 outside
  /// [1, 64] fails with code 3 "... is out of range: [1, 64]". Every
  /// allocator reads them here, so they all accept and refuse alike.
  QUORVANE_EXPORT static AllocatorSettings read();
  /// VELDO_ALLOC_OOM_GC alone, for the allocators of memory pools.
  QUORVANE_EXPORT static bool readCollectOnOutOfMemory();
};

} // namespace quorvane
