// The AMD GPU architectures the runtime knows: one constant table with each
// architecture's version, ELF machine id and the limits of its family.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <quorvane/export.h>

namespace quorvane {

/// A family's description of the hardware registers that crash reports dump
/// (defined with the crash reports).
struct RegisterDumpDescription;

/// Limits shared by one architecture family.
struct IsaLimits {
  const RegisterDumpDescription* registerDumpDescription;
  std::uint32_t scalarRegistersPerSimd;
  /// 32-bit vector registers across all lanes.
  std::uint32_t vectorRegistersPerSimd;
  /// How many compute units count as one CUDA multiprocessor.
  std::uint32_t computeUnitsPerMultiprocessor;
  /// Read by the kernel dispatch when it chooses the scope of its fences.
  std::uint32_t dispatchScopeFlag;
  /// Row pitch, slice row stride and allocation alignments of CUDA arrays.
  std::uint64_t arrayPitchAlignment;
  std::uint64_t arraySliceAlignment;
  std::uint64_t arrayMemoryAlignment;
  std::uint64_t maxTextureWidth;
  std::uint64_t maxTextureHeight;
  std::uint64_t maxTextureDepth;
  std::uint64_t maxTextureLayers;
  std::uint64_t maxLinearPitch;
};

/// One architecture. Its name is "gfx", `major` in decimal, then `minor` and
/// `stepping` as one base-36 digit each (gfx90a is 9.0.10).
struct IsaInfo {
  std::uint32_t major;
  std::uint32_t minor;
  std::uint32_t stepping;
  /// EF_AMDGPU_MACH value of the AMDGPU ELF header.
  std::uint32_t elfMachine;
  const IsaLimits* limits;
  /// 1 for GPUs that share memory with the CPU.
  std::uint32_t integrated;
};

/// All 33 entries, in table order.
QUORVANE_EXPORT std::span<const IsaInfo> getIsaTable() noexcept;

/// The architecture name of an entry, e.g. "gfx90a".
QUORVANE_EXPORT std::string getIsaName(const IsaInfo& isa);

/// The entry named `name` exactly (lower case, no target features), or null.
QUORVANE_EXPORT const IsaInfo* findIsaByName(std::string_view name);

/// The entry named `name`; any other name is code 3 "Unknown ISA".
QUORVANE_EXPORT const IsaInfo& getIsaByName(std::string_view name);

/// The entry with this version, or null.
QUORVANE_EXPORT const IsaInfo* findIsaByVersion(std::uint32_t major, std::uint32_t minor,
                                                std::uint32_t stepping) noexcept;

/// The entry with this ELF machine id; any other id is code 3 "Unknown ELF ID".
QUORVANE_EXPORT const IsaInfo& getIsaVersionForElfMach(std::uint32_t elfMachine);

} // namespace quorvane
