// Where tessacc finds what it runs and reads: clang beside itself, the
// device headers and the compute-capability map in the installation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "command_line.h"

namespace tessacc {

struct Installation {
  /// clang beside tessacc's own file (links resolved).
  std::filesystem::path clang;
  /// The installation prefix: --cuda-path, else two levels above bin.
  std::filesystem::path prefix;
};

/// Throws std::runtime_error when tessacc cannot tell its own location.
Installation findInstallation(const Compilation& compilation);

/// __CUDA_ARCH__ for an architecture: ten times the compute capability the
/// runtime reports for it, the compute-capability map's entry (VELDO_CCMAP
/// when set, else the first map of the installation, ~/.veldo and
/// /etc/veldo), else its long compute capability. Throws UsageError for a
/// name that is no AMDGPU architecture.
std::uint64_t cudaArchValue(std::string_view arch, const std::filesystem::path& prefix);

} // namespace tessacc
