/*
 * Copies one device's identity and limit fields, plus its ISA family limits, into a plain record
 * that attributes, properties and the info record derive from. Texture and pitch limits are cast
 * to 32 bits. The compute capability is looked up by agent name only on request.
 */
#include "context/device_query_sources.h"

#include "context/device.h"
#include "foundation/library_context_access.h"

namespace quorvane {

DeviceQuerySources gatherQuerySources(const Device& device, bool withComputeCapability) {
  DeviceQuerySources s;
  s.workgroupMaxSize = device.workgroupMaxSize;
  for (int i = 0; i < 3; ++i) {
    s.workgroupMaxDim[i] = device.workgroupMaxDim[i];
    s.gridMaxDim[i] = device.gridMaxDim[i];
  }
  s.groupSegmentSize = device.groupSegmentSize;
  s.globalMemorySize = device.globalMemorySize;
  s.computeUnitCount = device.computeUnitCount;
  s.maxClockMhz = device.maxClockMhz;
  s.memoryClockMhz = device.memoryClockMhz;
  s.memoryBusWidth = device.memoryBusWidth;
  s.maxWavesPerComputeUnit = device.maxWavesPerComputeUnit;
  s.simdsPerComputeUnit = device.simdsPerComputeUnit;
  s.wavefrontSize = device.wavefrontSize;
  s.pciLocation = device.pciLocation;
  s.pciDomain = device.pciDomain;
  s.vendorId = device.vendorId;
  s.deviceId = device.deviceId;
  s.subsystemVendorId = device.subsystemVendorId;
  s.subsystemDeviceId = device.subsystemDeviceId;
  s.kmtNode = device.kmtNode;
  s.uniqueId = device.uniqueId;
  // The ISA and its limits table must be set before gathering, since both are dereferenced without
  // checks.
  const IsaLimits& limits = *device.isa->limits;
  s.vectorRegistersPerSimd = limits.vectorRegistersPerSimd;
  s.computeUnitsPerMultiprocessor = limits.computeUnitsPerMultiprocessor;
  s.maxTextureWidth = static_cast<std::uint32_t>(limits.maxTextureWidth);
  s.maxTextureHeight = static_cast<std::uint32_t>(limits.maxTextureHeight);
  s.maxTextureDepth = static_cast<std::uint32_t>(limits.maxTextureDepth);
  s.maxTextureLayers = static_cast<std::uint32_t>(limits.maxTextureLayers);
  s.maxLinearPitch = static_cast<std::uint32_t>(limits.maxLinearPitch);
  // Passing false avoids the library context entirely and leaves the value 0.
  if (withComputeCapability)
    s.computeCapability =
        libraryContext()->getComputeCapabilityMap()->getComputeCapability(device.agentName);
  return s;
}

} // namespace quorvane
