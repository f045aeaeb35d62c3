// The runtime's hsaKmtQueryPointerInfo on two simulated GPUs: regions of the
// address map answered from the map, everything else forwarded to the
// platform, and the HSA runtime reaching it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "hsa/hsa.h"
#include "hsa/memory.h"
#include "memory/device_allocators.h"
#include "memory/memory_primitives.h"
#include "simulated_memory.h"

namespace quorvane {
namespace {

using test::SimulatedMemory;

// Binary gibibyte, written as a shifted 64-bit value, used for the region addresses and sizes
// below.
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
// The second device's window is one 2^36-byte step past the same base; the third-device address in
// ForwardsEverythingElse adds two steps, which the two-GPU map does not cover.
constexpr std::uint64_t window1 = 0x520000000000 + (std::uint64_t{1} << 36);

class PointerQueryInterposerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Two simulated GPUs, so node 2 exists and a host region can report both nodes as mapped.
    memory = &SimulatedMemory::open("gpu count=2");
    // Clears injected platform failures so none carry into this test or out of it.
    qvsimClearFailures();
  }
  void TearDown() override { qvsimClearFailures(); }

  SimulatedMemory* memory = nullptr;
};

struct RegionCase {
  const char* name;
  std::uint64_t address;
  std::uint32_t node;
  std::uint32_t flags;
  std::uint64_t cpuAddress;
  std::uint64_t gpuAddress;
  std::uint64_t size;
  std::vector<std::uint32_t> mappedNodes;
};

// Each address may fall inside its region, not only at its start. The answer describes the whole
// region: for example, window1 + 48 GiB + 4096 reports GPU address window1 + 48 GiB and size 1
// GiB. A CPU address of 0 marks a device-only region, and an empty node list means nothing is
// mapped.
const RegionCase regionCases[] = {
    {"SecondDeviceSmallRegion", window1 + 48 * GiB + 4096, 2, 0xA081, 0, window1 + 48 * GiB, GiB, {2}},
    {"SecondDeviceCode", window1 + 8 * GiB, 2, 0xB081, 0, window1 + 8 * GiB, GiB, {2}},
    {"SecondDeviceStaging", window1 + 33 * GiB, 0, 0x280C1, window1 + 32 * GiB, window1 + 32 * GiB, 4 * GiB, {2}},
    {"FirstDeviceLarge", 0x200000000000 + 5, 1, 0xA081, 0, 0x200000000000, 1024 * GiB, {1}},
    {"HostSmallMapsToEveryDevice", 0x504000000000 + 100, 0, 0x1080C1, 0x504000000000, 0x504000000000, GiB, {1, 2}},
    {"HostLargeIsOutsideTheMappedRange", 0x40000000000 + 7, 0, 0x1080C1, 0x40000000000, 0, 4096 * GiB, {}},
    {"IpcImportArea", 0x180000000000, 0, 0, 0x180000000000, 0x180000000000, 8192 * GiB, {1, 2}},
};

TEST_F(PointerQueryInterposerTest, AnswersRegionsOfTheAddressMap) {
  for (const RegionCase& c : regionCases) {
    SCOPED_TRACE(c.name);
    HsaPointerInfo info;
    // Filling with 0xAB makes any field the answer leaves unwritten fail its check, such as the
    // null RegisteredNodes and UserData.
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(hsaKmtQueryPointerInfo(reinterpret_cast<const void*>(c.address), &info), HSAKMT_STATUS_SUCCESS);
    // Unary + turns each field into a plain value that EXPECT_EQ can take by reference.
    EXPECT_EQ(+info.Type, HSA_POINTER_ALLOCATED);
    EXPECT_EQ(+info.Node, c.node);
    EXPECT_EQ(+info.MemFlags.Value, c.flags);
    EXPECT_EQ(reinterpret_cast<std::uint64_t>(info.CPUAddress), c.cpuAddress);
    EXPECT_EQ(+info.GPUAddress, c.gpuAddress);
    EXPECT_EQ(+info.SizeInBytes, c.size);
    EXPECT_EQ(+info.NRegisteredNodes, 0u);
    EXPECT_EQ(+info.RegisteredNodes, nullptr);
    EXPECT_EQ(+info.UserData, nullptr);
    // ASSERT, not EXPECT, so the loop below never reads past the reported node list.
    ASSERT_EQ(+info.NMappedNodes, c.mappedNodes.size());
    for (std::size_t i = 0; i < c.mappedNodes.size(); ++i) EXPECT_EQ(+info.MappedNodes[i], c.mappedNodes[i]);
  }
}

TEST_F(PointerQueryInterposerTest, ForwardsEverythingElse) {
  // Memory the platform knows outside the runtime's regions.
  void* platformMemory = nullptr;
  ASSERT_EQ(hsaKmtAllocMemory(0, 8192, HsaMemFlags{}, &platformMemory), HSAKMT_STATUS_SUCCESS);
  std::vector<char> ordinary(64);
  struct ForwardCase {
    const char* name;
    std::uint64_t address;
    HSAKMT_STATUS status;
    std::uint32_t type;
  };
  const ForwardCase cases[] = {
      {"PlatformAllocation", reinterpret_cast<std::uint64_t>(platformMemory) + 10, HSAKMT_STATUS_SUCCESS,
       HSA_POINTER_ALLOCATED},
      {"OrdinaryHostMemory", reinterpret_cast<std::uint64_t>(ordinary.data()), HSAKMT_STATUS_ERROR,
       HSA_POINTER_UNKNOWN},
      {"Reservation", 0x100000000000, HSAKMT_STATUS_ERROR, HSA_POINTER_UNKNOWN},
      {"WindowOfAThirdDevice", 0x520000000000 + (std::uint64_t{2} << 36) + 48 * GiB, HSAKMT_STATUS_ERROR,
       HSA_POINTER_UNKNOWN},
  };
  for (const ForwardCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Zeroing the structure means the Type check sees only what the forwarded call wrote.
    HsaPointerInfo info{};
    EXPECT_EQ(hsaKmtQueryPointerInfo(reinterpret_cast<const void*>(c.address), &info), c.status);
    EXPECT_EQ(+info.Type, c.type);
  }
  hsaKmtFreeMemory(platformMemory, 8192);
}

TEST_F(PointerQueryInterposerTest, HsaRuntimeReachesTheInterposer) {
  ASSERT_EQ(hsa_init(), HSA_STATUS_SUCCESS);
  DeviceAllocators set(memory->device(1));
  auto* data = reinterpret_cast<std::uint8_t*>(set.allocator(AddressKind::DeviceSmall).allocate(64, 1));
  // The platform's own answer now always fails, so a fill that works was
  // checked by the runtime's answer.
  qvsimInjectFailure("hsaKmtQueryPointerInfo", 0, HSAKMT_STATUS_ERROR);
  // The fill writes four 32-bit words of 0x01020304, so on a little-endian host the first byte is
  // 0x04.
  EXPECT_EQ(hsa_amd_memory_fill(data, 0x01020304, 4), HSA_STATUS_SUCCESS);
  EXPECT_EQ(data[0], 0x04);
  std::vector<std::uint32_t> ordinary(4);
  // Ordinary memory is outside the runtime's map and the platform's answer still fails, so the
  // fill is refused.
  EXPECT_NE(hsa_amd_memory_fill(ordinary.data(), 1, 4), HSA_STATUS_SUCCESS);
  qvsimClearFailures();

  // The fill primitive's ragged ends go by copy, whole words by fill.
  struct FillCase {
    const char* name;
    std::size_t offset;
    std::size_t size;
  };
  // Each case writes bytes offset to offset + size - 1. For example, BothEndsRagged writes bytes 3
  // to 15, and bytes 0 to 2 and 16 to 63 must stay zero.
  const FillCase fills[] = {{"ThreeBytesOffAWord", 1, 3}, {"TenAlignedBytes", 0, 10}, {"BothEndsRagged", 3, 13}};
  for (const FillCase& c : fills) {
    SCOPED_TRACE(c.name);
    // Clearing all 64 bytes before each case lets the loop below catch a write that spills past
    // either end.
    std::memset(data, 0, 64);
    hsaFillMemory(data + c.offset, 0x5A, c.size);
    for (std::size_t i = 0; i < 64; ++i)
      EXPECT_EQ(data[i], i >= c.offset && i < c.offset + c.size ? 0x5A : 0) << "byte " << i;
  }
  EXPECT_EQ(hsa_shut_down(), HSA_STATUS_SUCCESS);
}

} // namespace
} // namespace quorvane
