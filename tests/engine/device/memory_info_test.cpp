// Free and total memory of the current device.
#include <gtest/gtest.h>

// The legacy 32-bit entry point is reached under its exported name.
#define QUORVANE_DRIVER_API_INTERNAL
#include <cuda.h>
#include <cuda_runtime_api.h>

#include "device_test_support.h"

namespace quorvane::test {
namespace {

TEST(MemoryInfo, NullOutputsAreSkippedAndTheLegacyFormSaturates) {
  Device& device = deviceAt(0);
  std::size_t total = 0;
  ASSERT_EQ(cudaMemGetInfo(nullptr, &total), cudaSuccess);
  EXPECT_EQ(total, device.globalMemorySize);

  std::size_t free = 0;
  ASSERT_EQ(cuMemGetInfo_v2(&free, nullptr), CUDA_SUCCESS);
  EXPECT_GT(free, 0u);
  EXPECT_LE(free, device.globalMemorySize);

  // The simulated GPUs have 16 GiB: more than 32 bits hold.
  unsigned int narrowFree = 0;
  unsigned int narrowTotal = 0;
  ASSERT_EQ(cuMemGetInfo(&narrowFree, &narrowTotal), CUDA_SUCCESS);
  EXPECT_EQ(narrowTotal, 4294967295u);
  EXPECT_EQ(narrowFree, 4294967295u);
}

} // namespace
} // namespace quorvane::test
