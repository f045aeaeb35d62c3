/*
 * Builds the occupancy model of a kernel on a device. It pairs the device's counts and its ISA
 * family's register and multiprocessor limits with the register, mode, group-segment and thread
 * limits from the kernel's descriptor.
 */
#include "context/kernel_occupancy.h"

#include "code/registered_symbols.h"
#include "context/device.h"

namespace quorvane {
namespace {

OccupancyDevice occupancyDeviceOf(const Device& device) {
  const IsaLimits& family = *device.isa->limits;
  // The braced values fill OccupancyDevice by position, so their order must follow that type's
  // fields.
  return {device.wavefrontSize,       device.simdsPerComputeUnit,          device.maxWavesPerComputeUnit,
          device.workgroupMaxSize,    device.computeUnitCount,             device.groupSegmentSize,
          family.scalarRegistersPerSimd, family.vectorRegistersPerSimd, family.computeUnitsPerMultiprocessor};
}

} // namespace

OccupancyModel occupancyModelOf(const Device& device, const DeviceKernel& kernel) {
  const KernelResourceUsage& usage = kernel.descriptor->usage;
  // The maximum threads per block comes from the kernel's info, while the other figures come from
  // its descriptor's resource usage.
  return OccupancyModel(occupancyDeviceOf(device), {usage.vgprCount, usage.sgprCount, usage.wgpMode,
                                                     usage.groupSegmentSize, kernel.info->maxThreadsPerBlock()});
}

} // namespace quorvane
