// The launchers' last step: what they need of the stream's device, and the
// stream's own dispatch builder.
#include "launch_kernel.h"

#include "architecture.h"
#include "context/device.h"
#include "engine/stream.h"
#include "launch_geometry.h"

// Declared weak, so the symbol's address is null unless some loaded module defines it, and the
// library loads either way.
extern "C" __attribute__((weak)) std::uint32_t __quorvaneLaunchKernel(void* stream, std::uint64_t w1,
                                                                      std::uint64_t w2, std::uint64_t w3,
                                                                      std::uint64_t w4, const void* args,
                                                                      std::uint64_t argsSize, void** handleSlot);

namespace quorvane::devlib {

std::uint32_t launchKernel(void* stream, std::uint64_t w1, std::uint64_t w2, std::uint64_t w3, std::uint64_t w4,
                           const void* args, std::uint64_t argsSize, void** handleSlot) {
  // A null address means no runtime provides the launch, so the call reports code 801 instead of
  // jumping to null.
  if (!__quorvaneLaunchKernel) return 801;
  return __quorvaneLaunchKernel(stream, w1, w2, w3, w4, args, argsSize, handleSlot);
}

// The stream's device must be non-null. The wave size comes from this library's architecture, not
// from the device record.
LaunchDevice streamLaunchDevice(Stream& stream) {
  const Device& device = *stream.getDevice();
  LaunchDevice result;
  result.ordinal = static_cast<int>(device.ordinal);
  result.computeUnits = device.computeUnitCount;
  result.waveSize = architectureWaveSize();
  return result;
}

TiledCopyDevice streamTiledCopyDevice(Stream& stream) { return tiledCopyDevice(*stream.getDevice()); }

// Dereferences device.isa, which must therefore be set, and copies all three tile configuration
// words unchanged.
TiledCopyDevice tiledCopyDevice(const Device& device) {
  TiledCopyDevice result;
  result.isaMajor = device.isa->major;
  result.isaMinor = device.isa->minor;
  for (unsigned index = 0; index < 3; ++index) result.tileConfig[index] = device.tileConfig[index];
  return result;
}

// Passes the argument location and both system-scope flags through unchanged, and labels every
// node with one fixed name.
KernelLaunchNode buildStreamLaunchNode(Stream& stream, KernelArgsLoc argsLoc, KernelCall& call,
                                       bool forceSystemAcquire, bool forceSystemRelease) {
  return stream.getKernelLaunchNode("device library kernel", call, argsLoc, forceSystemAcquire,
                                    forceSystemRelease);
}

} // namespace quorvane::devlib
