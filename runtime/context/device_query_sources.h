// The values that device attributes, properties and the device-visible info
// record are computed from, gathered from one device.
//
// The three answers are pure functions of this record, so that odd devices
// (zero limits, long names) can be examined without a platform.
#pragma once

#include <cstdint>

#include <quorvane/export.h>

namespace quorvane {

class Device;

struct DeviceQuerySources {
  std::uint32_t workgroupMaxSize = 0;
  std::uint32_t workgroupMaxDim[3] = {0, 0, 0};
  std::uint32_t gridMaxDim[3] = {0, 0, 0};
  std::uint32_t groupSegmentSize = 0;
  std::uint64_t globalMemorySize = 0;
  std::uint32_t computeUnitCount = 0;
  std::uint32_t maxClockMhz = 0;
  std::uint32_t memoryClockMhz = 0;
  std::uint32_t memoryBusWidth = 0;
  std::uint32_t maxWavesPerComputeUnit = 0;
  std::uint32_t simdsPerComputeUnit = 0;
  std::uint32_t wavefrontSize = 0;
  std::uint32_t pciLocation = 0;
  std::uint32_t pciDomain = 0;
  std::uint16_t vendorId = 0;
  std::uint16_t deviceId = 0;
  std::uint16_t subsystemVendorId = 0;
  std::uint16_t subsystemDeviceId = 0;
  std::uint32_t kmtNode = 0;
  std::uint64_t uniqueId = 0;
  /// The family limits, in the unsigned 32-bit width the answers use.
  std::uint32_t vectorRegistersPerSimd = 0;       // R
  std::uint32_t computeUnitsPerMultiprocessor = 0; // C
  std::uint32_t maxTextureWidth = 0;               // W
  std::uint32_t maxTextureHeight = 0;              // H
  std::uint32_t maxTextureDepth = 0;               // D
  std::uint32_t maxTextureLayers = 0;              // L
  std::uint32_t maxLinearPitch = 0;                // P
  /// major × 10 + minor for a mapped architecture, else the long form.
  std::uint32_t computeCapability = 0;
};

/// Gathers the sources of `device`. The compute capability is asked of the
/// compute-capability map (created on first use; its failure propagates)
/// only `withComputeCapability`, else it stays 0.
QUORVANE_EXPORT DeviceQuerySources gatherQuerySources(const Device& device,
                                                      bool withComputeCapability);

/// Derived values shared by attributes, properties and the info record. All
/// arithmetic is unsigned 32-bit: products wrap, quotients truncate.
namespace derived {

inline std::uint32_t quotient(std::uint32_t dividend, std::uint32_t divisor) {
  // A zero limit from the platform answers 0 instead of trapping.
  return divisor == 0 ? 0 : dividend / divisor;
}
inline std::uint32_t gridDimY(const DeviceQuerySources& s) {
  return quotient(s.gridMaxDim[1], s.workgroupMaxDim[1]);
}
inline std::uint32_t gridDimZ(const DeviceQuerySources& s) {
  return quotient(s.gridMaxDim[2], s.workgroupMaxDim[2]);
}
inline std::uint32_t constantMemory(const DeviceQuerySources& s) {
  return s.globalMemorySize < 2147483647u ? static_cast<std::uint32_t>(s.globalMemorySize)
                                          : 2147483647u;
}
inline std::uint32_t multiprocessorCount(const DeviceQuerySources& s) {
  return quotient(s.computeUnitCount, s.computeUnitsPerMultiprocessor);
}
inline std::uint32_t threadsPerMultiprocessor(const DeviceQuerySources& s) {
  return s.computeUnitsPerMultiprocessor * s.maxWavesPerComputeUnit * s.wavefrontSize;
}
inline std::uint32_t blocksPerMultiprocessor(const DeviceQuerySources& s) {
  return s.computeUnitsPerMultiprocessor * s.maxWavesPerComputeUnit;
}
inline std::uint32_t sharedMemoryPerMultiprocessor(const DeviceQuerySources& s) {
  return s.computeUnitsPerMultiprocessor * s.groupSegmentSize;
}
inline std::uint32_t registersPerMultiprocessor(const DeviceQuerySources& s) {
  return s.vectorRegistersPerSimd * s.simdsPerComputeUnit;
}
/// Width and height compared as signed values.
inline std::uint32_t cubemapWidth(const DeviceQuerySources& s) {
  auto width = static_cast<std::int32_t>(s.maxTextureWidth);
  auto height = static_cast<std::int32_t>(s.maxTextureHeight);
  return static_cast<std::uint32_t>(width < height ? width : height);
}
/// Whole groups of six faces, the layer count taken as signed.
inline std::uint32_t cubemapLayers(const DeviceQuerySources& s) {
  auto layers = static_cast<std::int32_t>(s.maxTextureLayers);
  return static_cast<std::uint32_t>(layers / 6 * 6);
}
inline std::uint32_t pciBus(const DeviceQuerySources& s) { return s.pciLocation >> 8 & 0xff; }
/// Device number × 8 + function, as the location word holds it.
inline std::uint32_t pciDeviceFunction(const DeviceQuerySources& s) {
  return s.pciLocation & 0xff;
}

} // namespace derived
} // namespace quorvane
