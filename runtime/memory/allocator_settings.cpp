/*
 * Reads every allocator setting from the environment afresh on each call, with nothing cached;
 * VELDO_ALLOC_RESERVE_BLOCK_COUNT is read only when VELDO_ALLOC_RESERVE_ALL is false, and
 * otherwise the count is keepAllBlocks.
 */
#include "memory/allocator_settings.h"

#include <algorithm>
#include <cstdint>

#include "foundation/environment.h"

namespace quorvane {

AllocatorSettings AllocatorSettings::read() {
  AllocatorSettings settings;
  settings.unitLog2 = static_cast<std::uint32_t>(
      getEnvInt("VELDO_ALLOC_UNIT_SIZE_LOG2", 4, 1, static_cast<int>(largestUnitLog2)));
  settings.reserveBlockCount =
      getEnvBool("VELDO_ALLOC_RESERVE_ALL", true)
          ? keepAllBlocks
          : static_cast<std::uint64_t>(getEnvInt("VELDO_ALLOC_RESERVE_BLOCK_COUNT", 4, 0, INT32_MAX));
  settings.collectOnOutOfMemory = readCollectOnOutOfMemory();
  return settings;
}

bool AllocatorSettings::readCollectOnOutOfMemory() { return getEnvBool("VELDO_ALLOC_OOM_GC", true); }

} // namespace quorvane
