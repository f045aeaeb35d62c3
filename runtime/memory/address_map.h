// The fixed map of every address the runtime hands out, imports or reserves.
//
// Each region of the map has a kind. Because the map never moves, the kind of
// memory behind a pointer, its owning device and its allocator's block size
// follow from the pointer's bits alone (see address_classifier.h). Allocator
// set-up builds its allocators over exactly these regions; nothing else may
// place memory inside the map.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <optional>

#include "memory/memory_flags.h"

namespace quorvane {

enum class AddressKind : std::uint32_t {
  Unknown = 0,
  VirtualReservation = 1,
  IpcImport = 2,
  HostLarge = 3,
  HostSmall = 4,
  HostMedium = 5,
  ManagedLarge = 6,
  ManagedSmall = 7,
  ManagedMedium = 8,
  DeviceHostVisible = 9,
  HostStaging = 10,
  HostCoherent = 11,
  HostQueue = 12,
  TrapArea = 13,
  DeviceLarge = 14,
  DeviceSmall = 15,
  DeviceMedium = 16,
  DeviceCode = 17,
  DeviceData = 18,
  DeviceInternal = 19,
};

inline constexpr std::uint32_t addressKindCount = 20;

/// Device ordinals 0 to 47 have regions in the map; more devices cannot be
/// addressed.
inline constexpr std::uint32_t maxDeviceCount = 48;

/// Each device has a 64 GiB window holding its small regions...
inline constexpr std::uint64_t deviceWindowBase = 0x520000000000;
inline constexpr std::uint32_t deviceWindowSizeLog2 = 36;
inline constexpr std::uint64_t deviceWindowSize = std::uint64_t{1} << deviceWindowSizeLog2;
/// ...and a 1 TiB region for its large application allocations.
inline constexpr std::uint64_t deviceLargeBase = 0x200000000000;
inline constexpr std::uint32_t deviceLargeSizeLog2 = 40;
inline constexpr std::uint64_t deviceLargeSize = std::uint64_t{1} << deviceLargeSizeLog2;

/// The IPC import area, the large-memory regions, the 1 GiB and 64 GiB host
/// and managed regions and the device windows: where memory may be mapped for
/// devices other than the CPU's view suggests.
inline constexpr std::uint64_t mappedRangeBase = 0x180000000000;
inline constexpr std::uint64_t mappedRangeEnd = deviceWindowBase + maxDeviceCount * deviceWindowSize;

/// The trap area at the start of each window, committed whole at device set-up.
inline constexpr std::uint64_t trapAreaSize = 0x20000;

/// Where a kind's regions lie.
enum class AddressArea : std::uint8_t {
  /// Kind 0: every address no other kind claims.
  Unmapped,
  /// One region for the process, at an absolute address.
  Process,
  /// One region per device at an offset inside the device's window.
  Window,
  /// One region per device at an offset inside its large-memory region.
  LargeMemory,
};

/// One kind of the map.
struct AddressKindInfo {
  AddressKind kind;
  const char* name;
  AddressArea area;
  /// Absolute for process regions, else the offset in the device's window or
  /// large-memory region.
  std::uint64_t start;
  /// Per device for device regions.
  std::uint64_t size;
  /// Commit granularity of the region's allocator; 0 where no allocator
  /// commits (kinds 0, 1, 2 and 13).
  std::uint32_t blockLog2;
  /// The allocator's unit is max(configured unit, this); -1 without allocator.
  std::int32_t minUnitLog2;
  bool ipcExport;
  bool mappedToPeers;
  bool deviceLocal;
  /// Empty for kinds 0, 1 and 2, whose records keep their own flags.
  std::optional<MemoryFlags> flags;
};

namespace addressmap_detail {

inline constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

constexpr std::optional<MemoryFlags> host(HostCoherence coherence, std::uint32_t svmGranularityLog2 = 0) {
  return MemoryFlags{HostMemoryFlags{coherence, 0, 0, svmGranularityLog2}};
}

constexpr std::optional<MemoryFlags> device(std::uint8_t executable, std::uint8_t hostAccessible) {
  return MemoryFlags{DeviceMemoryFlags{1, executable, hostAccessible}};
}

using enum AddressKind;
using enum AddressArea;
using enum HostCoherence;

} // namespace addressmap_detail

/// The map, indexed by kind.
inline constexpr std::array<AddressKindInfo, addressKindCount> addressMap = [] {
  using namespace addressmap_detail;
  constexpr std::int32_t noUnit = -1;
  // clang-format off
  return std::array<AddressKindInfo, addressKindCount>{{
    // kind               name                  area         start           size             block  unit    ipc    peers  local  flags
    {Unknown,            "Unknown",            Unmapped,    0,              0,               0,     noUnit, false, false, false, std::nullopt},
    {VirtualReservation, "VirtualReservation", Process,     0x100000000000, 0x80000000000,   0,     noUnit, false, false, false, std::nullopt},
    {IpcImport,          "IpcImport",          Process,     0x180000000000, 0x80000000000,   0,     noUnit, false, false, false, std::nullopt},
    {HostLarge,          "HostLarge",          Process,     0x40000000000,  0x40000000000,   26,    10,     true,  false, false, host(SystemCoherent)},
    {HostSmall,          "HostSmall",          Process,     0x504000000000, 1 * GiB,         12,    10,     true,  false, false, host(SystemCoherent)},
    {HostMedium,         "HostMedium",         Process,     0x505000000000, 64 * GiB,        21,    10,     true,  false, false, host(SystemCoherent)},
    {ManagedLarge,       "ManagedLarge",       Process,     0x80000000000,  0x80000000000,   26,    10,     true,  false, false, host(SystemCoherent, 26)},
    {ManagedSmall,       "ManagedSmall",       Process,     0x508000000000, 1 * GiB,         12,    10,     true,  false, false, host(SystemCoherent, 12)},
    {ManagedMedium,      "ManagedMedium",      Process,     0x509000000000, 64 * GiB,        21,    10,     true,  false, false, host(SystemCoherent, 21)},
    {DeviceHostVisible,  "DeviceHostVisible",  Window,      16 * GiB,       16 * GiB,        24,    8,      false, false, true,  device(0, 1)},
    {HostStaging,        "HostStaging",        Window,      32 * GiB,       4 * GiB,         24,    8,      false, false, false, host(Uncached)},
    {HostCoherent,       "HostCoherent",       Window,      40 * GiB,       2 * GiB,         21,    4,      false, false, false, host(SystemCoherent)},
    {HostQueue,          "HostQueue",          Window,      1 * GiB,        1 * GiB,         21,    21,     false, false, false, host(Coherent)},
    {TrapArea,           "TrapArea",           Window,      0,              trapAreaSize,    0,     noUnit, false, false, false, host(SystemCoherent)},
    {DeviceLarge,        "DeviceLarge",        LargeMemory, 0,              deviceLargeSize, 26,    10,     true,  true,  true,  device(0, 0)},
    {DeviceSmall,        "DeviceSmall",        Window,      48 * GiB,       1 * GiB,         12,    10,     true,  true,  true,  device(0, 0)},
    {DeviceMedium,       "DeviceMedium",       Window,      52 * GiB,       8 * GiB,         21,    10,     true,  true,  true,  device(0, 0)},
    {DeviceCode,         "DeviceCode",         Window,      8 * GiB,        1 * GiB,         21,    0,      false, true,  true,  device(1, 0)},
    {DeviceData,         "DeviceData",         Window,      9 * GiB,        1 * GiB,         21,    0,      false, true,  true,  device(0, 0)},
    {DeviceInternal,     "DeviceInternal",     Window,      42 * GiB,       2 * GiB,         21,    4,      false, false, true,  device(0, 0)},
  }};
  // clang-format on
}();

constexpr const AddressKindInfo& addressKindInfo(AddressKind kind) {
  return addressMap[static_cast<std::uint32_t>(kind)];
}

/// The memory record of a kind's allocator; empty for kinds 0, 1 and 2.
constexpr std::optional<MemoryFlags> memoryFlagsForKind(AddressKind kind) {
  return addressKindInfo(kind).flags;
}

/// The unit log2 of a kind's allocator for the configured unit log2; 0 for
/// kinds without an allocator.
constexpr std::uint32_t unitLog2ForKind(AddressKind kind, std::uint32_t configuredUnitLog2) {
  std::int32_t minimum = addressKindInfo(kind).minUnitLog2;
  if (minimum < 0) return 0;
  return std::max(configuredUnitLog2, static_cast<std::uint32_t>(minimum));
}

struct AddressRegion {
  std::uint64_t base;
  std::uint64_t size;
};

/// The region of `kind`; `device` (below maxDeviceCount) picks the device's
/// region for per-device kinds and is ignored otherwise. Kind 0 has none.
constexpr AddressRegion regionOfKind(AddressKind kind, std::uint32_t device = 0) {
  const AddressKindInfo& info = addressKindInfo(kind);
  switch (info.area) {
  case AddressArea::Unmapped: return {0, 0};
  case AddressArea::Process: return {info.start, info.size};
  case AddressArea::Window:
    assert(device < maxDeviceCount);
    return {deviceWindowBase + device * deviceWindowSize + info.start, info.size};
  case AddressArea::LargeMemory:
    assert(device < maxDeviceCount);
    return {deviceLargeBase + device * deviceLargeSize + info.start, info.size};
  }
  return {0, 0};
}

namespace addressmap_detail {

/// Bounds of a region as seen by device 0 (per-device kinds repeat with the
/// device's stride, so device 0 stands for all of them).
constexpr bool regionsOverlap(const AddressKindInfo& a, const AddressKindInfo& b) {
  AddressRegion x = regionOfKind(a.kind), y = regionOfKind(b.kind);
  return x.base < y.base + y.size && y.base < x.base + x.size;
}

/// The classifier relies on this: rows in kind order, every region inside its
/// area, and no two regions overlapping, so at most one range test holds.
constexpr bool addressMapIsConsistent() {
  const std::uint64_t largeAreaEnd = deviceLargeBase + maxDeviceCount * deviceLargeSize;
  for (std::uint32_t i = 0; i < addressKindCount; ++i) {
    const AddressKindInfo& row = addressMap[i];
    if (static_cast<std::uint32_t>(row.kind) != i) return false;
    if ((row.area == AddressArea::Unmapped) != (i == 0)) return false;
    if (row.area == AddressArea::Window && row.start + row.size > deviceWindowSize) return false;
    if (row.area == AddressArea::LargeMemory && row.start + row.size > deviceLargeSize) return false;
    if (row.area == AddressArea::Process) {
      bool inLarge = row.start < largeAreaEnd && deviceLargeBase < row.start + row.size;
      bool inWindows = row.start < mappedRangeEnd && deviceWindowBase < row.start + row.size;
      if (inLarge || inWindows) return false;
    }
    // Regions of different areas cannot meet: process regions were just
    // kept clear of the device areas, which are disjoint themselves.
    for (std::uint32_t j = 1; j < i; ++j) {
      if (addressMap[j].area == row.area && regionsOverlap(row, addressMap[j])) return false;
    }
  }
  return true;
}

static_assert(addressMapIsConsistent());
static_assert(deviceWindowBase % deviceWindowSize == 0 && deviceLargeBase % deviceLargeSize == 0);
static_assert(mappedRangeEnd == 0x550000000000);

} // namespace addressmap_detail

} // namespace quorvane
