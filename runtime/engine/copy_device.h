// What the copy planner needs of a device. The device sits above the engine,
// so it publishes one of these per ordinal once the devices are numbered.
#pragma once

#include <cstdint>
#include <vector>

#include <quorvane/export.h>

namespace quorvane {

class Device;
class DeviceLibraryBase;
class MemoryAllocator;
class MemoryDevice;

class QUORVANE_EXPORT CopyDevice {
public:
  CopyDevice(Device& device, MemoryDevice& memory) : device(device), memory(memory) {}
  CopyDevice(const CopyDevice&) = delete;
  CopyDevice& operator=(const CopyDevice&) = delete;

  /// Runs the device's set-up on first use (queues, allocators, library
  /// context); the other queries need it done.
  virtual void setUp() = 0;
  virtual bool hasDmaQueues() const = 0;
  virtual bool sdmaMostlyDisabled() const = 0;
  virtual const DeviceLibraryBase* library() const = 0;
  /// The uncached host allocator the streams' staging buffers come from.
  virtual MemoryAllocator& stagingAllocator() = 0;
  /// Whether this device's memory is mapped to `other` through enabled peer
  /// access.
  virtual bool isPeerMappedTo(const Device* other) const = 0;

  std::int32_t ordinal() const;

  Device& device;
  MemoryDevice& memory;

protected:
  ~CopyDevice() = default;
};

/// Replaces the published devices (by ordinal; not owned).
QUORVANE_EXPORT void publishCopyDevices(std::vector<CopyDevice*> devices);
/// The published entry of a device; code 101 for a device never published.
QUORVANE_EXPORT CopyDevice& copyDeviceOf(const Device* device);
/// The entry of a device that memory management names, or null.
QUORVANE_EXPORT CopyDevice* copyDeviceOf(const MemoryDevice* device);

} // namespace quorvane
