// The device-visible record of one device's limits. Every context keeps one
// per device, in ordinal order, in device memory; device code reads it, so
// the layout is fixed: 23 little-endian 32-bit words, no gaps.
#pragma once

#include <cstddef>
#include <cstdint>

#include <quorvane/export.h>

#include "context/device_query_sources.h"

namespace quorvane {

struct DeviceInfoRecord {
  std::uint32_t maxBlockDim[3];
  std::uint32_t maxGridDim[3];
  std::uint32_t clockRateKhz;
  std::uint32_t memoryClockRateKhz;
  std::uint32_t sharedMemoryPerBlock;
  std::uint32_t sharedMemoryPerBlockOptin;
  std::uint32_t maxThreadsPerBlock;
  std::uint32_t registersPerBlock;
  std::uint32_t maxBlocksPerMultiprocessor;
  std::uint32_t sharedMemoryPerMultiprocessor;
  std::uint32_t maxThreadsPerMultiprocessor;
  std::uint32_t registersPerMultiprocessor;
  std::uint32_t memoryBusWidth;
  std::uint32_t totalConstantMemory;
  std::uint32_t multiprocessorCount;
  std::uint32_t pciDomain;
  std::uint32_t pciDeviceId;
  std::uint32_t pciBusId;
  /// Undivided: major × 10 + minor for a mapped architecture.
  std::uint32_t computeCapability;
};

static_assert(sizeof(DeviceInfoRecord) == 92);
static_assert(offsetof(DeviceInfoRecord, maxGridDim) == 12);
static_assert(offsetof(DeviceInfoRecord, clockRateKhz) == 24);
static_assert(offsetof(DeviceInfoRecord, maxThreadsPerBlock) == 40);
static_assert(offsetof(DeviceInfoRecord, memoryBusWidth) == 64);
static_assert(offsetof(DeviceInfoRecord, pciDomain) == 76);
static_assert(offsetof(DeviceInfoRecord, computeCapability) == 88);

/// Fills every word of `out` from `sources`.
QUORVANE_EXPORT void fillDeviceInfoRecord(const DeviceQuerySources& sources, DeviceInfoRecord& out);

} // namespace quorvane
