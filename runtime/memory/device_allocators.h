// The region allocators of one device and its fixed trap area.
#pragma once

#include <array>
#include <memory>

#include <quorvane/export.h>

#include "memory/address_map.h"
#include "memory/memory_allocator.h"
#include "memory/memory_flags.h"

namespace quorvane {

class MemoryDevice;

class QUORVANE_EXPORT DeviceAllocators {
public:
  /// The kinds of the set, in the order they are built.
  static constexpr std::array<AddressKind, 10> kinds{
      AddressKind::DeviceHostVisible, AddressKind::HostStaging,  AddressKind::HostCoherent,
      AddressKind::HostQueue,         AddressKind::DeviceLarge,  AddressKind::DeviceSmall,
      AddressKind::DeviceMedium,      AddressKind::DeviceCode,   AddressKind::DeviceData,
      AddressKind::DeviceInternal};

  /// The trap area, committed whole when the set is built.
  struct TrapArea {
    std::uint64_t address;
    std::uint64_t size;
    HostMemoryFlags flags;
  };

  /// Builds every allocator over the device's regions, each with freshly
  /// read settings, then commits the trap area. Makes no other HSAKMT call.
  explicit DeviceAllocators(MemoryDevice& device);
  /// Frees the trap area, then destroys the allocators in reverse order,
  /// each releasing its committed blocks.
  ~DeviceAllocators();
  DeviceAllocators(const DeviceAllocators&) = delete;
  DeviceAllocators& operator=(const DeviceAllocators&) = delete;

  /// `kind` is one of `kinds`.
  MemoryAllocator& allocator(AddressKind kind);

  /// Releases the unused blocks of the allocators that host memory backs
  /// (the host allocators, and a device allocator without device memory).
  void releaseUnusedHostBlocks();
  /// Releases the unused blocks of the allocators of the device's memory.
  void releaseUnusedDeviceBlocks();

  const TrapArea& trapArea() const { return trapArea_; }

private:
  std::array<std::unique_ptr<MemoryAllocator>, kinds.size()> allocators_;
  TrapArea trapArea_;
};

} // namespace quorvane
