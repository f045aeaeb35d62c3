/*
 * Builds one region allocator for each entry of `kinds` over the device's address regions and
 * commits the trap area, all in the constructor. A kind whose flags hold `HostMemoryFlags` gets a
 * `HostMemoryAllocator`, and any other kind gets a `DeviceMemoryAllocator`. `allocators_` is
 * filled in `kinds` order, so a kind's position in `kinds` is also its slot, and `allocator`
 * relies on that. Teardown frees the trap area first and then destroys the allocators last-built
 * first. The two release methods split the set by `holdsHostMemory`.
 */
#include "memory/device_allocators.h"

#include <algorithm>
#include <cassert>

#include "memory/allocator_settings.h"
#include "memory/device_memory_allocator.h"
#include "memory/host_memory_allocator.h"
#include "memory/memory_device.h"
#include "memory/memory_primitives.h"

namespace quorvane {
namespace {

std::unique_ptr<MemoryAllocator> buildAllocator(AddressKind kind, MemoryDevice& device) {
  const AddressKindInfo& info = addressKindInfo(kind);
  // The region depends on both the kind and the device ordinal, so each device gets its own
  // address ranges.
  const AddressRegion region = regionOfKind(kind, static_cast<std::uint32_t>(device.ordinal));
  const AllocatorSettings settings = AllocatorSettings::read();
  const std::uint32_t unitLog2 = unitLog2ForKind(kind, settings.unitLog2);
  // Host kinds are built with peer mapping off (the `false` argument), whatever the kind's info
  // says.
  if (const auto* host = std::get_if<HostMemoryFlags>(&*info.flags))
    return std::make_unique<HostMemoryAllocator>(region.base, region.size, info.blockLog2, unitLog2, &device,
                                                 info.ipcExport, settings.reserveBlockCount, *host, false,
                                                 settings.collectOnOutOfMemory);
  const auto& flags = std::get<DeviceMemoryFlags>(*info.flags);
  // Only the host-visible kind falls back to host memory on a device without
  // memory of its own; the fallback is coherent host memory, executable where
  // the device memory is.
  const bool deviceLocal = kind == AddressKind::DeviceHostVisible ? device.deviceLocalMemory : true;
  // The fallback copies only the executable bit from the device flags; its other two fields are
  // zero.
  const HostMemoryFlags fallback{HostCoherence::Coherent, flags.executable, 0, 0};
  return std::make_unique<DeviceMemoryAllocator>(region.base, region.size, info.blockLog2, unitLog2, &device,
                                                 info.ipcExport, settings.reserveBlockCount, flags,
                                                 info.mappedToPeers, settings.collectOnOutOfMemory, deviceLocal,
                                                 fallback);
}

std::size_t indexOf(AddressKind kind) {
  // Linear search returns the kind's position, which is also its slot in `allocators_`; for
  // example, `HostCoherent` gives 2.
  auto found = std::find(DeviceAllocators::kinds.begin(), DeviceAllocators::kinds.end(), kind);
  assert(found != DeviceAllocators::kinds.end());
  return static_cast<std::size_t>(found - DeviceAllocators::kinds.begin());
}

} // namespace

DeviceAllocators::DeviceAllocators(MemoryDevice& device) {
  for (std::size_t i = 0; i < kinds.size(); ++i) allocators_[i] = buildAllocator(kinds[i], device);
  const AddressRegion trap = regionOfKind(AddressKind::TrapArea, static_cast<std::uint32_t>(device.ordinal));
  const HostMemoryFlags trapFlags = std::get<HostMemoryFlags>(*memoryFlagsForKind(AddressKind::TrapArea));
  // The trap area is placed at its region's fixed base with no peer nodes (null list, count 0).
  trapArea_ = {allocateHostMemory(trap.size, &device, trapFlags, trap.base, nullptr, 0), trap.size, trapFlags};
}

DeviceAllocators::~DeviceAllocators() {
  try {
    freeMemory(trapArea_.address, trapArea_.size, &trapArea_.flags);
  } catch (...) {
    // Nothing can report from here; the area stays with the driver.
  }
  // Reset in reverse of the build order, so the last allocator built is destroyed first.
  for (std::size_t i = allocators_.size(); i-- > 0;) allocators_[i].reset();
}

MemoryAllocator& DeviceAllocators::allocator(AddressKind kind) { return *allocators_[indexOf(kind)]; }

void DeviceAllocators::releaseUnusedHostBlocks() {
  for (std::unique_ptr<MemoryAllocator>& allocator : allocators_)
    if (allocator->holdsHostMemory()) allocator->releaseUnusedBlocks();
}

void DeviceAllocators::releaseUnusedDeviceBlocks() {
  for (std::unique_ptr<MemoryAllocator>& allocator : allocators_)
    if (!allocator->holdsHostMemory()) allocator->releaseUnusedBlocks();
}

} // namespace quorvane
