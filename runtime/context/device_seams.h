// How memory management and code loading see a quorvane::Device.
//
// Both seams carry the device's ordinal, which discovery knows only once the
// devices are sorted; so each device builds its two seams when it is
// numbered rather than deriving from them. The seams forward to the device
// and own nothing of their own beyond the code-region adapters.
#pragma once

#include <cstdint>
#include <vector>

#include <quorvane/export.h>

#include "code/code_device.h"
#include "memory/address_map.h"
#include "memory/memory_device.h"

namespace quorvane {

class Device;

/// The device as allocators, allocation records and pointer answers see it.
class QUORVANE_EXPORT DeviceMemorySeam final : public MemoryDevice {
public:
  explicit DeviceMemorySeam(Device& device);

  /// Empty while no peer access is enabled (memory then maps to the device's
  /// own node); otherwise this device's node followed by the node of every
  /// enabled peer, in peer order.
  std::vector<std::uint32_t> getMappedNodeIds() const override;
  DeviceAllocators& setUpAllocators() override;
  /// The device's peer access towards `peer`, which is another device's
  /// seam.
  void enablePeerAccess(MemoryDevice& peer) override;
  void dropPeerAccess(MemoryDevice& peer) override;

  Device& device;
};

/// One of the device's two code regions, served by its region allocator;
/// the allocator set is built on first use.
class QUORVANE_EXPORT DeviceCodeRegion final : public CodeMemoryAllocator {
public:
  DeviceCodeRegion(Device& device, AddressKind kind) : device_(device), kind_(kind) {}
  std::uint64_t allocate(std::uint64_t size, std::uint64_t alignment) override;
  void free(std::uint64_t address, std::uint64_t size) noexcept override;

private:
  Device& device_;
  AddressKind kind_;
};

/// The device as the per-device linker sees it.
class QUORVANE_EXPORT DeviceCodeSeam final : public CodeDevice {
public:
  explicit DeviceCodeSeam(Device& device);

  /// Runs the device's lazy set-up: the queues that carry uploads belong to
  /// it.
  void prepareForCode() override;
  CodeMemoryAllocator& codeAllocator(bool executable) override;
  /// Uploads are the device's own stream-less copies and zero fills.
  UploadEvent copyAsync(std::uint64_t destination, const void* source, std::uint64_t size) override;
  UploadEvent zeroAsync(std::uint64_t destination, std::uint64_t size) override;

  Device& device;

protected:
  std::exception_ptr waitUpload(std::uintptr_t token) noexcept override;
  void releaseUpload(std::uintptr_t token) noexcept override;

private:
  DeviceCodeRegion code_;
  DeviceCodeRegion data_;
};

} // namespace quorvane
