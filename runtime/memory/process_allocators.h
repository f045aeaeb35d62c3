// The process-wide host and managed-memory allocators.
#pragma once

#include <array>
#include <memory>

#include <quorvane/export.h>

#include "memory/address_map.h"
#include "memory/host_memory_allocator.h"

namespace quorvane {

class QUORVANE_EXPORT ProcessAllocators {
public:
  /// The kinds, in the order they are built.
  static constexpr std::array<AddressKind, 6> kinds{AddressKind::HostLarge,    AddressKind::HostSmall,
                                                    AddressKind::HostMedium,   AddressKind::ManagedLarge,
                                                    AddressKind::ManagedSmall, AddressKind::ManagedMedium};

  /// Reads the allocation variables afresh for each allocator; commits
  /// nothing.
  ProcessAllocators();
  ProcessAllocators(const ProcessAllocators&) = delete;
  ProcessAllocators& operator=(const ProcessAllocators&) = delete;

  /// `kind` is one of `kinds`.
  HostMemoryAllocator& allocator(AddressKind kind);

private:
  std::array<std::unique_ptr<HostMemoryAllocator>, kinds.size()> allocators_;
};

/// The process's allocators, built while the library loads (so that bad
/// allocation settings stop the process there) and never destroyed.
QUORVANE_EXPORT ProcessAllocators& processAllocators();

} // namespace quorvane
