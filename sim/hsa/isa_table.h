// What the simulated runtime knows about each GPU instruction set: the
// generic family it also reports (as the real runtime does on newer
// versions) and the wavefront sizes it supports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qvsim::hsa {

struct IsaFamily {
  std::string_view architecturePrefix;  // matched against the start of "gfxNNN"
  std::string_view genericName;         // "" when the family has none
  bool wave32;                          // supports 32-lane wavefronts (and 64)
};

/// The family entry of an architecture name such as "gfx90a"; never null
/// (unknown architectures get a wave64-only entry without a generic ISA).
const IsaFamily& isaFamilyOf(std::string_view architecture);

/// "gfx" + major (decimal) + minor and stepping (one hex digit each).
std::string architectureName(uint32_t major, uint32_t minor, uint32_t stepping);

/// Full ISA name as the runtime reports it: "amdgcn-amd-amdhsa--" + architecture.
std::string isaName(std::string_view architecture);

/// Limits reported for every GPU ISA.
struct IsaLimits {
  uint16_t workgroupMaxDim[3];
  uint32_t workgroupMaxSize;
  uint32_t gridMaxDim[3];
  uint64_t gridMaxSize;
};
inline constexpr IsaLimits gpuIsaLimits{{1024, 1024, 1024}, 1024, {UINT32_MAX, UINT32_MAX, UINT32_MAX}, UINT32_MAX};

}  // namespace qvsim::hsa
