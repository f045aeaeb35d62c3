// The kernel information object the compiler emits beside each kernel: its
// maximum block size and where each parameter lies in the argument buffer.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <quorvane/export.h>

namespace quorvane {

struct KernelInfo {
  /// Bits 0-31: maximum threads per block; bits 32-63: the minimum group
  /// segment size a dispatch uses.
  std::uint64_t header;
  /// Per parameter, in order: offset in bits 0-31, size in bits 32-63.
  std::vector<std::uint64_t> parameters;

  std::uint32_t maxThreadsPerBlock() const { return static_cast<std::uint32_t>(header); }
  std::uint32_t minimumGroupSegmentSize() const { return static_cast<std::uint32_t>(header >> 32); }
  static std::uint32_t parameterOffset(std::uint64_t parameter) { return static_cast<std::uint32_t>(parameter); }
  static std::uint32_t parameterSize(std::uint64_t parameter) { return static_cast<std::uint32_t>(parameter >> 32); }
};

/// Decodes the object `bytes` (the symbol's `size` bytes); `name` is the full
/// symbol name, ".ki" included. Throws code 200 when the object is too small
/// for its header or for the parameters it announces.
QUORVANE_EXPORT KernelInfo readKernelInfo(const void* bytes, std::uint64_t size, std::string_view name);

} // namespace quorvane
