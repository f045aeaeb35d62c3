// The per-kind facts of the address map that allocators and allocation
// records take from it: memory records, units and regions.
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "memory/address_map.h"

namespace quorvane {
namespace {

using enum AddressKind;
using enum HostCoherence;

// `flags` holds the value memoryFlagsForKind must return. nullopt stands for kinds that get no
// memory record: Unknown, VirtualReservation and IpcImport.
struct FlagsCase {
  AddressKind kind;
  std::optional<MemoryFlags> flags;
};

// Builds a host record from its coherence and granularity, with the two middle fields zero. The
// managed rows pass 26, 12 and 21, the same numbers as those kinds' blockLog2 in the classifier
// table.
constexpr HostMemoryFlags host(HostCoherence coherence, std::uint32_t granularity = 0) {
  return HostMemoryFlags{coherence, 0, 0, granularity};
}

// One row per kind. DeviceCode and DeviceHostVisible differ from the other device rows in the
// second and third fields respectively.
const FlagsCase flagsCases[] = {
    {Unknown, std::nullopt},
    {VirtualReservation, std::nullopt},
    {IpcImport, std::nullopt},
    {HostLarge, host(SystemCoherent)},
    {HostSmall, host(SystemCoherent)},
    {HostMedium, host(SystemCoherent)},
    {ManagedLarge, host(SystemCoherent, 26)},
    {ManagedSmall, host(SystemCoherent, 12)},
    {ManagedMedium, host(SystemCoherent, 21)},
    {DeviceHostVisible, DeviceMemoryFlags{1, 0, 1}},
    {HostStaging, host(Uncached)},
    {HostCoherent, host(SystemCoherent)},
    {HostQueue, host(Coherent)},
    {TrapArea, host(SystemCoherent)},
    {DeviceLarge, DeviceMemoryFlags{1, 0, 0}},
    {DeviceSmall, DeviceMemoryFlags{1, 0, 0}},
    {DeviceMedium, DeviceMemoryFlags{1, 0, 0}},
    {DeviceCode, DeviceMemoryFlags{1, 1, 0}},
    {DeviceData, DeviceMemoryFlags{1, 0, 0}},
    {DeviceInternal, DeviceMemoryFlags{1, 0, 0}},
};

TEST(AddressMap, MemoryFlagsOfEveryKind) {
  // Every kind must have a row, provided no kind is listed twice.
  ASSERT_EQ(std::size(flagsCases), addressKindCount);
  for (const FlagsCase& c : flagsCases) {
    SCOPED_TRACE(addressKindInfo(c.kind).name);
    EXPECT_EQ(memoryFlagsForKind(c.kind), c.flags);
  }
}

TEST(AddressMap, DefaultHostRecordIsCoherent) {
  // A default-constructed record must equal a Coherent one with zero fields and zero granularity.
  EXPECT_EQ(HostMemoryFlags{}, host(Coherent));
}

struct UnitCase {
  AddressKind kind;
  /// The allocator's unit for configured unit log2 4 and 22.
  std::uint32_t unitForSmallSetting;
  // With setting 22, every kind that has memory yields 22. With setting 4 the result depends on
  // the kind, for example 21 for HostQueue and 8 for HostStaging, so a small setting is raised per
  // kind. Kinds without memory yield 0 for either setting.
  std::uint32_t unitForLargeSetting;
};

const UnitCase unitCases[] = {
    {HostLarge, 10, 22},      {HostSmall, 10, 22},      {HostMedium, 10, 22},     {ManagedLarge, 10, 22},
    {ManagedSmall, 10, 22},   {ManagedMedium, 10, 22},  {DeviceHostVisible, 8, 22}, {HostStaging, 8, 22},
    {HostCoherent, 4, 22},    {HostQueue, 21, 22},      {DeviceLarge, 10, 22},    {DeviceSmall, 10, 22},
    {DeviceMedium, 10, 22},   {DeviceCode, 4, 22},      {DeviceData, 4, 22},      {DeviceInternal, 4, 22},
    {Unknown, 0, 0},          {VirtualReservation, 0, 0}, {IpcImport, 0, 0},      {TrapArea, 0, 0},
};

TEST(AddressMap, UnitOfEveryKindFollowsConfiguredUnit) {
  for (const UnitCase& c : unitCases) {
    SCOPED_TRACE(addressKindInfo(c.kind).name);
    EXPECT_EQ(unitLog2ForKind(c.kind, 4), c.unitForSmallSetting);
    EXPECT_EQ(unitLog2ForKind(c.kind, 22), c.unitForLargeSetting);
  }
}

TEST(AddressMap, PerDeviceRegionsRepeatWithTheDeviceStride) {
  // Device 0's TrapArea starts the window area and spans 0x20000 bytes.
  EXPECT_EQ(regionOfKind(TrapArea, 0).base, 0x520000000000u);
  EXPECT_EQ(regionOfKind(TrapArea, 0).size, 0x20000u);
  // The per-device base is the window base plus the device stride plus the kind's offset:
  // 0x520000000000 + 5 · 2^36 + 48 GiB = 0x525C00000000.
  EXPECT_EQ(regionOfKind(DeviceSmall, 5).base, 0x520000000000u + 5 * (std::uint64_t{1} << 36) + (48ull << 30));
  // The last device's large region starts at 0x4F0000000000 and is 1 TiB long.
  EXPECT_EQ(regionOfKind(DeviceLarge, 47).base, 0x200000000000u + 47 * (std::uint64_t{1} << 40));
  EXPECT_EQ(regionOfKind(DeviceLarge, 47).size, std::uint64_t{1} << 40);
  // Process regions ignore the device.
  EXPECT_EQ(regionOfKind(HostMedium, 7).base, 0x505000000000u);
  EXPECT_EQ(regionOfKind(HostMedium, 7).size, 64ull << 30);
  // Unknown has a zero-sized region, so no address falls in it. It is called here without a device
  // argument.
  EXPECT_EQ(regionOfKind(Unknown).size, 0u);
}

} // namespace
} // namespace quorvane
