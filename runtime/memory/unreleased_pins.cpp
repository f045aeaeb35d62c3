/*
 * Keeps a process-wide list of span starts under one mutex.
 */
#include "memory/unreleased_pins.h"

#include <algorithm>

#include <llvm/ADT/STLExtras.h>

#include "hsakmt/memory.h"
#include "memory/address_cast.h"

namespace quorvane {

UnreleasedPins& UnreleasedPins::process() {
  // Never destroyed: a pending unpin may run while static objects are torn
  // down.
  static UnreleasedPins* const spans = new UnreleasedPins;
  return *spans;
}

void UnreleasedPins::keep(std::uint64_t start) {
  std::lock_guard lock(mutex);
  // A start already listed is not added again, so retry deregisters each span once.
  if (std::find(starts.begin(), starts.end(), start) == starts.end()) starts.push_back(start);
}

void UnreleasedPins::retry() noexcept {
  std::lock_guard lock(mutex);
  llvm::erase_if(starts, [](std::uint64_t start) {
    const HSAKMT_STATUS status = hsaKmtDeregisterMemory(addressPointer(start));
    // Any other status keeps the start for the next retry.
    return status == HSAKMT_STATUS_SUCCESS || status == HSAKMT_STATUS_MEMORY_NOT_REGISTERED;
  });
}

} // namespace quorvane
