// The device as the stream's copy planner sees it.
#pragma once

#include "engine/copy_device.h"

namespace quorvane {

class QUORVANE_EXPORT DeviceCopySeam final : public CopyDevice {
public:
  explicit DeviceCopySeam(Device& device);
  ~DeviceCopySeam() = default;

  void setUp() override;
  bool hasDmaQueues() const override;
  bool sdmaMostlyDisabled() const override;
  const DeviceLibraryBase* library() const override;
  MemoryAllocator& stagingAllocator() override;
  bool isPeerMappedTo(const Device* other) const override;
};

} // namespace quorvane
