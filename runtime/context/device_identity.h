// What a GPU's HSAKMT node properties say about it, as the device records
// it. Pure functions of the records, so that odd nodes can be examined
// without a platform.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <quorvane/export.h>

#include "foundation/isa_table.h"
#include "hsakmt/topology.h"

namespace quorvane {

struct NodeMeasures {
  std::string productName;
  std::uint32_t maxClockMhz = 0;
  std::uint32_t computeUnitCount = 0;
  std::uint32_t simdsPerComputeUnit = 0;
  std::uint32_t maxWavesPerComputeUnit = 0;
  std::uint32_t wavefrontSize = 0;
  std::uint32_t pciLocation = 0;
  std::uint32_t pciDomain = 0;
  std::uint16_t vendorId = 0;
  std::uint16_t deviceId = 0;
  std::uint64_t uniqueId = 0;
  std::uint32_t groupSegmentSize = 0;
};

/// A node that reports no SIMDs per compute unit has no countable compute
/// units: its count is 0 rather than a division by zero.
QUORVANE_EXPORT NodeMeasures measureNode(const HsaNodeProperties& node);

/// The ISA table entry of the node's engine version; code 3 "Unknown ISA".
QUORVANE_EXPORT const IsaInfo& isaOfNode(const HsaNodeProperties& node);

/// The three fields the runtime keeps of GB_ADDR_CONFIG.
QUORVANE_EXPORT std::array<std::uint8_t, 3> tileConfigFields(std::uint32_t gbAddrConfig,
                                                             std::uint32_t isaMajor);

/// Default of VELDO_AMD_FORCE_SYSTEM_SCOPE: on for ISA major version 12.
QUORVANE_EXPORT bool forceSystemScopeByDefault(const IsaInfo& isa);

/// Default of VELDO_AMD_SDMA_QUEUE_MOSTLY_DISABLE: on for ISA 9.0.x with a
/// stepping other than 10 (gfx908 included).
QUORVANE_EXPORT bool sdmaMostlyDisabledByDefault(const IsaInfo& isa);

} // namespace quorvane
