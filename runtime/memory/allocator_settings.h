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
  /// VELDO_ALLOC_OOM_GC.
  bool collectOnOutOfMemory;

  /// The largest configured unit: the smallest block of any region
  /// allocator. A unit larger than an allocator's block (or one that would
  /// shift a 64-bit size by 64) cannot be served, and every allocator with
  /// the smallest block is built, so one bound holds for all of them.
  static constexpr std::uint32_t largestUnitLog2 = [] {
    std::uint32_t smallest = 63;
    for (const AddressKindInfo& row : addressMap)
      if (row.blockLog2 != 0 && row.blockLog2 < smallest) smallest = row.blockLog2;
    return smallest;
  }();

  /// Reads the variables afresh; VELDO_ALLOC_UNIT_SIZE_LOG2 outside
  /// [1, largestUnitLog2] fails with code 3 "... is out of range: [1, 12]".
  QUORVANE_EXPORT static AllocatorSettings read();
};

} // namespace quorvane
