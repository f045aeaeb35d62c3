// What a stream's fill needs to know of the stream's device.
#pragma once

#include <cstdint>

namespace quorvane {

class CUDAContext;
class Device;
class DeviceLibraryBase;
class MemoryDevice;

/// Answered by the device owner, which sits above the engine.
struct FillDevice {
  /// The device as allocation records name it.
  MemoryDevice* memory = nullptr;
  /// Runs the fill kernels.
  const DeviceLibraryBase* library = nullptr;
  bool hasDmaQueues = false;
  /// The device's SDMA engines refuse constant fills whose address or size
  /// is not a multiple of 4 bytes.
  bool dwordFillsOnly = false;
};

/// The fill facts of `device`, whose set-up has run.
FillDevice fillDeviceOf(Device& device);

/// Whether `context` was created with synchronous memory operations; false
/// for null.
bool synchronizesMemoryOperations(CUDAContext* context);

} // namespace quorvane
