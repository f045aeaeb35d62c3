// How a range of memory is backed: the records that allocators keep, that the
// allocation registry copies into each allocation record and that the HSAKMT
// primitives translate into allocation flags.
#pragma once

#include <cstdint>
#include <variant>

namespace quorvane {

enum class HostCoherence : std::uint32_t {
  Uncached = 0,
  CoarseGrained = 1,
  Coherent = 2,
  SystemCoherent = 3,
};

/// Host memory. The default is what an allocation record holds until an
/// allocator or a caller gives it a record of its own.
struct HostMemoryFlags {
  HostCoherence coherence = HostCoherence::Coherent;
  std::uint8_t executable = 0;
  std::uint8_t pageable = 0;
  /// 0: ordinary HSAKMT host memory. Otherwise the memory is mapped
  /// anonymously and handed to the kernel driver's shared virtual memory with
  /// this granularity when XNACK is on.
  std::uint32_t svmGranularityLog2 = 0;

  friend constexpr bool operator==(const HostMemoryFlags&, const HostMemoryFlags&) = default;
};

/// Device memory.
struct DeviceMemoryFlags {
  /// Clear means uncached.
  std::uint8_t cached = 0;
  std::uint8_t executable = 0;
  /// Fine-grained memory the host can access; clear means coarse-grained.
  std::uint8_t hostAccessible = 0;

  friend constexpr bool operator==(const DeviceMemoryFlags&, const DeviceMemoryFlags&) = default;
};

static_assert(sizeof(DeviceMemoryFlags) == 3);
static_assert(sizeof(HostMemoryFlags) == 12);

/// The record of a range: host or device memory, never both.
using MemoryFlags = std::variant<HostMemoryFlags, DeviceMemoryFlags>;

} // namespace quorvane
