/*
 * Derives a device's recorded identity and limits from one HSAKMT node's properties, without
 * touching the platform. measureNode copies and scales fields, isaOfNode looks up the ISA entry,
 * tileConfigFields extracts address-config bits, and two defaults depend on the ISA version.
 */
#include "context/device_identity.h"

#include "foundation/api_error.h"

namespace quorvane {

NodeMeasures measureNode(const HsaNodeProperties& node) {
  NodeMeasures measures;
  // UTF-16 code units reduced to their low byte, up to the first NUL.
  for (HSAuint16 unit : node.MarketingName) {
    if (unit == 0) break;
    measures.productName.push_back(static_cast<char>(unit & 0xFF));
  }
  measures.maxClockMhz = node.MaxEngineClockMhzFCompute;
  measures.simdsPerComputeUnit = node.NumSIMDPerCU;
  // Example: 240 compute cores at 4 SIMDs per unit give 60 compute units.
  measures.computeUnitCount =
      node.NumSIMDPerCU != 0 ? node.NumFComputeCores / node.NumSIMDPerCU : 0;
  measures.maxWavesPerComputeUnit = node.NumSIMDPerCU * node.MaxWavesPerSIMD;
  measures.wavefrontSize = node.WaveFrontSize;
  measures.pciLocation = node.LocationId;
  measures.pciDomain = node.Domain;
  measures.vendorId = node.VendorId;
  measures.deviceId = node.DeviceId;
  measures.uniqueId = node.UniqueID;
  // The node reports LDS in KiB: 64 becomes 65536 bytes.
  measures.groupSegmentSize = node.LDSSizeInKB * 1024;
  return measures;
}

const IsaInfo& isaOfNode(const HsaNodeProperties& node) {
  const IsaInfo* isa = findIsaByVersion(node.EngineId.ui32.Major, node.EngineId.ui32.Minor,
                                        node.EngineId.ui32.Stepping);
  if (!isa) throw ApiError(cudaErrorInitializationError, "%s", "Unknown ISA");
  return *isa;
}

std::array<std::uint8_t, 3> tileConfigFields(std::uint32_t gbAddrConfig, std::uint32_t isaMajor) {
  // ISA major 9 takes two bits from bit 15, and every other major takes three bits from bit 19.
  // The first two fields are bits 0-2 and 8-10 in both cases.
  std::uint32_t third = isaMajor == 9 ? (gbAddrConfig >> 15) & 3 : (gbAddrConfig >> 19) & 7;
  return {static_cast<std::uint8_t>(gbAddrConfig & 7),
          static_cast<std::uint8_t>((gbAddrConfig >> 8) & 7), static_cast<std::uint8_t>(third)};
}

bool forceSystemScopeByDefault(const IsaInfo& isa) { return isa.major == 12; }

bool sdmaMostlyDisabledByDefault(const IsaInfo& isa) {
  return isa.major == 9 && isa.minor == 0 && isa.stepping != 10;
}

} // namespace quorvane
