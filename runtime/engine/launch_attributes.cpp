/*
 * Stores and reads the attributes of one launch by numeric id, copying each value through memcpy
 * into or out of the LaunchAttributes fields. set and get share one id table, so an id either
 * works both ways or is refused both ways. Two free checks run on direct launches:
 * checkLaunchAttributes refuses two ids from a caller's attribute list, and checkCooperativeGrid
 * refuses a cooperative grid that cannot all be resident at once.
 */
#include "engine/launch_attributes.h"

#include <cstring>

#include "foundation/api_error.h"

namespace quorvane {
namespace {

[[noreturn]] void notApplicable() { throw ApiError(cudaErrorInvalidValue, "%s", "attribute is not applicable"); }

// Copies 4 bytes through memcpy, so the caller's buffer needs no particular alignment.
std::uint32_t readU32(const void* value) {
  std::uint32_t result;
  std::memcpy(&result, value, sizeof result);
  return result;
}

// Reads sizeof(int) bytes, and any nonzero value counts as set; the field keeps only 0 or 1.
bool readFlag(const void* value) {
  int result;
  std::memcpy(&result, value, sizeof result);
  return result != 0;
}

void writeU32(void* value, std::uint32_t word) { std::memcpy(value, &word, sizeof word); }

} // namespace

// An unknown id throws before anything is stored, so a refused call changes no field. Ids 11 and
// 13 fall to the default case like ids above 14.
void LaunchAttributes::set(std::uint32_t id, const void* value) {
  switch (id) {
  case 0: return;
  case 1: std::memcpy(&accessPolicyWindow, value, sizeof accessPolicyWindow); return;
  case 2: cooperative = readFlag(value); return;
  case 3: synchronizationPolicy = readU32(value); return;
  // The three u32 values go to X, Y, Z in order; for example {2, 1, 1} gives clusterX 2.
  case 4: {
    std::uint32_t dimensions[3];
    std::memcpy(dimensions, value, sizeof dimensions);
    clusterX = dimensions[0];
    clusterY = dimensions[1];
    clusterZ = dimensions[2];
    return;
  }
  case 5: clusterSchedulingPolicyPreference = readU32(value); return;
  case 6: programmaticStreamSerializationAllowed = readFlag(value); return;
  case 7: std::memcpy(programmaticEvent, value, sizeof programmaticEvent); return;
  case 8: priority = readU32(value); return;
  case 9: std::memcpy(&memSyncDomainMap, value, sizeof memSyncDomainMap); return;
  case 10: memSyncDomain = readU32(value); return;
  case 12: std::memcpy(launchCompletionEvent, value, sizeof launchCompletionEvent); return;
  case 14: preferredSharedMemoryCarveout = readU32(value); return;
  default: notApplicable();
  }
}

void LaunchAttributes::get(std::uint32_t id, void* value) const {
  switch (id) {
  case 0: return;
  case 1: std::memcpy(value, &accessPolicyWindow, sizeof accessPolicyWindow); return;
  // Flags come back as a u32 of 0 or 1, whatever nonzero value set was given.
  case 2: writeU32(value, cooperative ? 1 : 0); return;
  case 3: writeU32(value, synchronizationPolicy); return;
  case 4: {
    const std::uint32_t dimensions[3] = {clusterX, clusterY, clusterZ};
    std::memcpy(value, dimensions, sizeof dimensions);
    return;
  }
  case 5: writeU32(value, clusterSchedulingPolicyPreference); return;
  case 6: writeU32(value, programmaticStreamSerializationAllowed ? 1 : 0); return;
  case 7: std::memcpy(value, programmaticEvent, sizeof programmaticEvent); return;
  case 8: writeU32(value, priority); return;
  case 9: std::memcpy(value, &memSyncDomainMap, sizeof memSyncDomainMap); return;
  case 10: writeU32(value, memSyncDomain); return;
  case 12: std::memcpy(value, launchCompletionEvent, sizeof launchCompletionEvent); return;
  case 14: writeU32(value, preferredSharedMemoryCarveout); return;
  default: notApplicable();
  }
}

// Scans the list in order and throws at the first id 12 or id 3. Every other id passes without
// effect, and a count of 0 passes.
void checkLaunchAttributes(std::uint32_t count, const cudaLaunchAttribute* attributes) {
  for (std::uint32_t index = 0; index < count; ++index) {
    switch (attributes[index].id) {
    case cudaLaunchAttributeLaunchCompletionEvent:
      throw ApiError(cudaErrorInvalidValue, "%s",
                     "That cudaLaunchAttribute has not been implemented, and probaly can't be safely ignored!");
    case cudaLaunchAttributeSynchronizationPolicy:
      throw ApiError(cudaErrorInvalidValue, "%s", "attribute is not applicable to kernel launches");
    default: break;
    }
  }
}

// With 80 multiprocessors and 2 blocks each the limit is 160: 160 blocks pass and 161 throw.
void checkCooperativeGrid(std::uint64_t blocks, std::int64_t multiprocessors, std::int64_t blocksPerMultiprocessor) {
  if (static_cast<std::int64_t>(blocks) > multiprocessors * blocksPerMultiprocessor)
    throw ApiError(cudaErrorCooperativeLaunchTooLarge, "%s",
                   "Cooperative launch requested more blocks than can simultaneously be active on available compute "
                   "units. That would cause a deadlock!");
}

} // namespace quorvane
