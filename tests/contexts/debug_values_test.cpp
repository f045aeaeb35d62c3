// The device user debug values read and printed on the host.
#include <cuda_runtime_api.h>

#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/api_error.h"
#include "device_api/debug_values.h"
#include "host_context_services.h"

namespace {

using quorvane::test::hostServices;

// The fixture zeroes every debug block of the host services before and after each test, so values
// seeded by one test never show up in the next; TearDown simply reuses SetUp.
class DebugValuesTest : public ::testing::Test {
protected:
  void SetUp() override { std::memset(hostServices().debugBlocks, 0, sizeof(hostServices().debugBlocks)); }
  void TearDown() override { SetUp(); }
};

TEST_F(DebugValuesTest, ReadingSetsTheDeviceUpFirst) {
  // Slot 3 of device 1 is seeded, and the read must first set the device up (the setUps counter
  // rises), then return 32 values with the seeded one at index 3.
  hostServices().debugBlocks[1][3] = 0xABCD;
  int setUpsBefore = hostServices().setUps.load();
  std::vector<std::uint64_t> values = veldo::getDeviceUserDebugValues(1);
  EXPECT_GT(hostServices().setUps.load(), setUpsBefore);
  ASSERT_EQ(values.size(), 32u);
  EXPECT_EQ(values[3], 0xABCDu);
}

TEST_F(DebugValuesTest, OrdinalBeyondCountFails) {
  try {
    // With two devices, ordinal 2 is the first one out of range; the message names both the
    // ordinal and the device count.
    veldo::getDeviceUserDebugValues(2);
    FAIL() << "no exception";
  } catch (const quorvane::ApiError& error) {
    EXPECT_EQ(error.code, cudaErrorInvalidDevice);
    EXPECT_STREQ(error.what(), "Device ID 2 is out of range (2 devices)");
  }
}

TEST_F(DebugValuesTest, PrintsTheNonZeroPrefix) {
  // Only slots 0 and 2 are nonzero, so printing stops after slot 2: slot 1 is printed as zero
  // because it lies inside that prefix, and no slot from 3 on is printed.
  hostServices().debugBlocks[0][0] = 5;
  hostServices().debugBlocks[0][2] = 7;
  ::testing::internal::CaptureStderr();
  veldo::printDeviceUserDebugValues(0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Device user debug values:\n"
            "    0: 0x0000000000000005 (5)\n"
            "    1: 0x0000000000000000 (0)\n"
            "    2: 0x0000000000000007 (7)\n");
}

TEST_F(DebugValuesTest, AllZeroAndCurrentDevice) {
  // On a fresh thread device 1 is made current, and ordinal -1 reads that device, whose blocks
  // SetUp left all zero, so only the one-line notice appears.
  std::thread([] {
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    ::testing::internal::CaptureStderr();
    veldo::printDeviceUserDebugValues(-1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "No non-zero device user debug values for device 1\n");
  }).join();
}

} // namespace
