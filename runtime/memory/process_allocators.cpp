/*
 * Builds one host allocator for each of the six host and managed kinds, from that kind's
 * address-map region and flags, reading the settings again for each one. The object is a process
 * singleton reached through processAllocators, and allocator() finds a kind's slot by its position
 * in kinds.
 */
#include "memory/process_allocators.h"

#include <algorithm>
#include <cassert>

#include "memory/allocator_settings.h"

namespace quorvane {

ProcessAllocators::ProcessAllocators() {
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const AddressKindInfo& info = addressKindInfo(kinds[i]);
    const AllocatorSettings settings = AllocatorSettings::read();
    allocators_[i] = std::make_unique<HostMemoryAllocator>(
        info.start, info.size, info.blockLog2, unitLog2ForKind(kinds[i], settings.unitLog2), nullptr, true,
        settings.reserveBlockCount, std::get<HostMemoryFlags>(*info.flags), false, settings.collectOnOutOfMemory);
  }
}

HostMemoryAllocator& ProcessAllocators::allocator(AddressKind kind) {
  auto found = std::find(kinds.begin(), kinds.end(), kind);
  assert(found != kinds.end());
  return *allocators_[static_cast<std::size_t>(found - kinds.begin())];
}

ProcessAllocators& processAllocators() {
  // Never destroyed: memory of these regions may be in use until the very
  // end, by other libraries' static destructors too.
  static ProcessAllocators* const allocators = new ProcessAllocators();
  return *allocators;
}

namespace {

// Runs during static initialization of this library; gnu::used keeps the variable although nothing
// reads it.
[[gnu::used]] const bool processAllocatorsInitializer = [] {
  processAllocators();
  return true;
}();

} // namespace

} // namespace quorvane
