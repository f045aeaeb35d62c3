// What a kernel descriptor says about a kernel's resources.
#pragma once

#include <cstdint>
#include <string_view>

#include <quorvane/export.h>

namespace quorvane {

struct KernelResourceUsage {
  std::uint64_t privateSegmentSize;
  /// Static shared memory.
  std::uint64_t groupSegmentSize;
  /// Scalar registers per wave.
  std::uint32_t sgprCount;
  /// Vector registers per lane.
  std::uint32_t vgprCount;
  bool wgpMode;
};

/// Decodes the 64-byte kernel descriptor `bytes` (the symbol's `size` bytes)
/// of an image whose EF_AMDGPU_MACH id is `machineId`, and checks that its
/// wave mode fits the architecture. `name` is the full symbol name, ".kd"
/// included. Throws code 3 "Unknown ELF ID" for an unknown machine id and
/// code 200 for a descriptor the runtime cannot run.
QUORVANE_EXPORT KernelResourceUsage readKernelResourceUsage(const void* bytes, std::uint64_t size,
                                                            std::uint8_t machineId, std::string_view name);

} // namespace quorvane
