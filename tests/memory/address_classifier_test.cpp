// The address classifier against hand-picked addresses of every region and
// boundary, and against a plain region-by-region lookup over the whole map.
#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "memory/address_classifier.h"

namespace quorvane {
namespace {

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
constexpr std::uint64_t TiB = std::uint64_t{1} << 40;

// Per-device windows start at 0x520000000000 with a stride of 2^36 (64 GiB). For example,
// window(5, 48 GiB) is 0x520000000000 + 0x5000000000 + 0xC00000000 = 0x525C00000000.
constexpr std::uint64_t window(std::uint64_t device, std::uint64_t offset) {
  return 0x520000000000 + device * (std::uint64_t{1} << 36) + offset;
}

// Per-device large regions are 1 TiB each from 0x200000000000. large(47, 0) is 0x4F0000000000, so
// device 47's last byte is 0x4FFFFFFFFFFF.
constexpr std::uint64_t large(std::uint64_t device, std::uint64_t offset) {
  return 0x200000000000 + device * TiB + offset;
}

// Usable in constant expressions, so the hot callers can fold it.
static_assert(classifyAddress(window(5, 48 * GiB)).kind == AddressKind::DeviceSmall);

struct ClassifyCase {
  const char* name;
  std::uint64_t address;
  AddressKind kind;
  // -1 outside the large area and the window area. Inside the window area the device is kept even
  // when the kind is Unknown, as AfterTrapAreaKeepsDevice shows.
  std::int32_t device;
  // 1 from 0x180000000000 up to, but not including, 0x550000000000, whatever the kind. This is why
  // AfterLargeRegions is Unknown but still marked as mapped.
  std::uint8_t inMappedRange;
  std::uint8_t deviceLocal;
  // Zero for Unknown, and in the table also for VirtualReservation, IpcImport and TrapArea.
  std::uint32_t blockLog2;
};

using enum AddressKind;

// clang-format off
const ClassifyCase classifyCases[] = {
    // name                         address                    kind                device mapped local block
    {"Null",                        0,                         Unknown,            -1, 0, 0, 0},
    {"BelowHostLarge",              0x3FFFFFFFFFF,             Unknown,            -1, 0, 0, 0},
    {"AllOnes",                     0xFFFFFFFFFFFFFFFF,        Unknown,            -1, 0, 0, 0},
    {"HostLargeFirst",              0x40000000000,             HostLarge,          -1, 0, 0, 26},
    {"HostLargeLast",               0x7FFFFFFFFFF,             HostLarge,          -1, 0, 0, 26},
    {"ManagedLargeFirst",           0x80000000000,             ManagedLarge,       -1, 0, 0, 26},
    {"ManagedLargeLast",            0xFFFFFFFFFFF,             ManagedLarge,       -1, 0, 0, 26},
    {"ReservationFirst",            0x100000000000,            VirtualReservation, -1, 0, 0, 0},
    {"ReservationLast",             0x17FFFFFFFFFF,            VirtualReservation, -1, 0, 0, 0},
    {"IpcImportFirst",              0x180000000000,            IpcImport,          -1, 1, 0, 0},
    {"IpcImportLast",               0x1FFFFFFFFFFF,            IpcImport,          -1, 1, 0, 0},
    {"LargeDevice0First",           large(0, 0),               DeviceLarge,         0, 1, 1, 26},
    {"LargeDevice0Last",            large(0, TiB - 1),         DeviceLarge,         0, 1, 1, 26},
    {"LargeDevice1First",           large(1, 0),               DeviceLarge,         1, 1, 1, 26},
    {"LargeDevice47First",          large(47, 0),              DeviceLarge,        47, 1, 1, 26},
    {"LargeDevice47Last",           0x4FFFFFFFFFFF,            DeviceLarge,        47, 1, 1, 26},
    {"AfterLargeRegions",           0x500000000000,            Unknown,            -1, 1, 0, 0},
    {"HostSmallFirst",              0x504000000000,            HostSmall,          -1, 1, 0, 12},
    {"HostSmallLast",               0x50403FFFFFFF,            HostSmall,          -1, 1, 0, 12},
    {"AfterHostSmall",              0x504040000000,            Unknown,            -1, 1, 0, 0},
    {"HostMediumFirst",             0x505000000000,            HostMedium,         -1, 1, 0, 21},
    {"HostMediumLast",              0x505FFFFFFFFF,            HostMedium,         -1, 1, 0, 21},
    {"ManagedSmallFirst",           0x508000000000,            ManagedSmall,       -1, 1, 0, 12},
    {"AfterManagedSmall",           0x508040000000,            Unknown,            -1, 1, 0, 0},
    {"ManagedMediumFirst",          0x509000000000,            ManagedMedium,      -1, 1, 0, 21},
    {"ManagedMediumLast",           0x509FFFFFFFFF,            ManagedMedium,      -1, 1, 0, 21},
    {"BeforeWindows",               0x51FFFFFFFFFF,            Unknown,            -1, 1, 0, 0},
    {"TrapArea",                    window(0, 0),              TrapArea,            0, 1, 0, 0},
    {"TrapAreaLast",                window(0, 0x1FFFF),        TrapArea,            0, 1, 0, 0},
    {"AfterTrapAreaKeepsDevice",    window(0, 0x20000),        Unknown,             0, 1, 0, 0},
    {"HostQueueFirst",              window(3, 1 * GiB),        HostQueue,           3, 1, 0, 21},
    {"HostQueueLast",               window(3, 2 * GiB - 1),    HostQueue,           3, 1, 0, 21},
    {"AfterHostQueue",              window(3, 2 * GiB),        Unknown,             3, 1, 0, 0},
    {"DeviceCodeFirst",             window(1, 8 * GiB),        DeviceCode,          1, 1, 1, 21},
    {"DeviceDataFirst",             window(1, 9 * GiB),        DeviceData,          1, 1, 1, 21},
    {"DeviceDataLast",              window(1, 10 * GiB - 1),   DeviceData,          1, 1, 1, 21},
    {"AfterDeviceData",             window(1, 10 * GiB),       Unknown,             1, 1, 0, 0},
    {"HostVisibleFirst",            window(2, 16 * GiB),       DeviceHostVisible,   2, 1, 1, 24},
    {"HostVisibleLast",             window(2, 32 * GiB - 1),   DeviceHostVisible,   2, 1, 1, 24},
    {"HostStagingFirst",            window(2, 32 * GiB),       HostStaging,         2, 1, 0, 24},
    {"HostStagingLast",             window(2, 36 * GiB - 1),   HostStaging,         2, 1, 0, 24},
    {"AfterHostStaging",            window(2, 36 * GiB),       Unknown,             2, 1, 0, 0},
    {"HostCoherentFirst",           window(4, 40 * GiB),       HostCoherent,        4, 1, 0, 21},
    {"DeviceInternalFirst",         window(4, 42 * GiB),       DeviceInternal,      4, 1, 1, 21},
    {"DeviceInternalLast",          window(4, 44 * GiB - 1),   DeviceInternal,      4, 1, 1, 21},
    {"AfterDeviceInternal",         window(4, 44 * GiB),       Unknown,             4, 1, 0, 0},
    {"DeviceSmallDevice5",          window(5, 48 * GiB),       DeviceSmall,         5, 1, 1, 12},
    {"AfterDeviceSmall",            window(5, 49 * GiB),       Unknown,             5, 1, 0, 0},
    {"DeviceMediumFirst",           window(6, 52 * GiB),       DeviceMedium,        6, 1, 1, 21},
    {"DeviceMediumLast",            window(6, 60 * GiB - 1),   DeviceMedium,        6, 1, 1, 21},
    {"AfterDeviceMedium",           window(6, 60 * GiB),       Unknown,             6, 1, 0, 0},
    {"Device47TrapArea",            window(47, 0),             TrapArea,           47, 1, 0, 0},
    {"Device47WindowLast",          0x54FFFFFFFFFF,            Unknown,            47, 1, 0, 0},
    {"AfterWindows",                0x550000000000,            Unknown,            -1, 0, 0, 0},
    {"FarAboveMap",                 0x7FFFFFFFF000,            Unknown,            -1, 0, 0, 0},
};
// clang-format on

TEST(AddressClassifier, ClassifiesTableOfAddresses) {
  // Each field is compared on its own, so a failure names the field, and SCOPED_TRACE names the
  // row.
  for (const ClassifyCase& c : classifyCases) {
    SCOPED_TRACE(c.name);
    AddressClass result = classifyAddress(c.address);
    EXPECT_EQ(result.kind, c.kind);
    EXPECT_EQ(result.device, c.device);
    EXPECT_EQ(result.inMappedRange, c.inMappedRange);
    EXPECT_EQ(result.deviceLocal, c.deviceLocal);
    EXPECT_EQ(result.blockLog2, c.blockLog2);
  }
}

/// The same answers found the slow way: every region of every device tested
/// one by one.
AddressClass lookUpRegionByRegion(std::uint64_t address) {
  // Starts as Unknown with no device and zero flags. Only matching regions change the kind and its
  // flags.
  AddressClass result{AddressKind::Unknown, -1, 0, 0, 0};
  // Device number inside the large area is the distance from its base in whole TiB. For example,
  // 0x4FFFFFFFFFFF gives (0x2FFFFFFFFFFF) / 2^40 = 47.
  if (address >= 0x200000000000 && address < 0x500000000000) {
    result.device = static_cast<std::int32_t>((address - 0x200000000000) / TiB);
  } else if (address >= 0x520000000000 && address < 0x550000000000) {
    // The window area uses a 2^36 stride. The device is set for any address in the area, even
    // where no region matches.
    result.device = static_cast<std::int32_t>((address - 0x520000000000) >> 36);
  }
  // Same bounds as the table's mapped column: IpcImport start up to the end of the windows.
  result.inMappedRange = address >= 0x180000000000 && address < 0x550000000000;
  for (const AddressKindInfo& info : addressMap) {
    // Process-area kinds have a single region. Other areas repeat their region once per device up
    // to maxDeviceCount.
    std::uint32_t devices = info.area == AddressArea::Process ? 1 : maxDeviceCount;
    if (info.area == AddressArea::Unmapped) continue;
    for (std::uint32_t device = 0; device < devices; ++device) {
      AddressRegion region = regionOfKind(info.kind, device);
      // Unsigned subtraction wraps for addresses below base, so one comparison tests both bounds.
      // base - 1 gives 2^64 - 1, which is never less than size, and a region of size 0 never
      // matches.
      if (address - region.base < region.size) {
        // If two regions held the same address, the later entry in addressMap would win. The
        // device is not taken from here but from the area ranges above.
        result.kind = info.kind;
        result.deviceLocal = info.deviceLocal;
        result.blockLog2 = info.blockLog2;
      }
    }
  }
  return result;
}

TEST(AddressClassifier, AgreesWithRegionByRegionLookup) {
  // A fixed seed makes any failing address repeat on every run.
  std::mt19937_64 random(20261214);
  // Runs from just below HostLarge (0x40000000000) to past the window end (0x550000000000), so
  // most samples hit the map and its edges.
  std::uniform_int_distribution<std::uint64_t> inMap(0x3F000000000, 0x560000000000);
  std::uniform_int_distribution<std::uint64_t> anywhere;
  for (int i = 0; i < 200000; ++i) {
    // One sample in eight is drawn from the whole 64-bit range, to reach addresses far above the
    // map.
    std::uint64_t address = i % 8 == 0 ? anywhere(random) : inMap(random);
    // Compares the whole AddressClass, and stops at the first mismatch with the address printed in
    // hex.
    ASSERT_EQ(classifyAddress(address), lookUpRegionByRegion(address)) << std::hex << "address 0x" << address;
  }
}

TEST(AddressClassifier, RegionBoundsOfEveryKindAndDevice) {
  for (const AddressKindInfo& info : addressMap) {
    if (info.area == AddressArea::Unmapped) continue;
    // Process kinds are checked once, and per-device kinds once for each device.
    std::uint32_t devices = info.area == AddressArea::Process ? 1 : maxDeviceCount;
    for (std::uint32_t device = 0; device < devices; ++device) {
      SCOPED_TRACE(std::string(info.name) + " device " + std::to_string(device));
      AddressRegion region = regionOfKind(info.kind, device);
      std::int32_t expectedDevice = info.area == AddressArea::Process ? -1 : static_cast<std::int32_t>(device);
      // The first and last byte of each region must give its kind and device.
      for (std::uint64_t address : {region.base, region.base + region.size - 1}) {
        AddressClass result = classifyAddress(address);
        EXPECT_EQ(result.kind, info.kind);
        EXPECT_EQ(result.device, expectedDevice);
      }
      // A byte just outside may still share the kind if it belongs to another device. For example,
      // one below DeviceLarge device 1 is device 0's last byte, so only the kind and device
      // together are ruled out.
      for (std::uint64_t outside : {region.base - 1, region.base + region.size}) {
        AddressClass result = classifyAddress(outside);
        EXPECT_FALSE(result.kind == info.kind && result.device == expectedDevice);
      }
    }
  }
}

} // namespace
} // namespace quorvane
