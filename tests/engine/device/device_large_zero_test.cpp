// A zero fill of 4 GiB and more through SDMA is not cut to its low 32 bits.
#include <cstring>

#include <gtest/gtest.h>

#include "device_test_support.h"

namespace quorvane::test {
namespace {

TEST(LargeZeroFill, FillsEveryByteBeyondFourGiB) {
  constexpr std::uint64_t size = (4ull << 30) + 8192;
  Device& device = deviceAt(0);
  DeviceBlock block(device, size);
  auto* bytes = static_cast<std::uint8_t*>(block.pointer);
  // Only the pages the check reads are written first.
  std::memset(bytes, 0xEE, 4096);
  std::memset(bytes + (2ull << 30), 0xEE, 4096);
  std::memset(bytes + size - 8192, 0xEE, 8192);
  device.zero(bytes, size);
  std::uint8_t zeros[8192] = {};
  EXPECT_EQ(std::memcmp(bytes, zeros, 4096), 0);
  EXPECT_EQ(std::memcmp(bytes + (2ull << 30), zeros, 4096), 0);
  EXPECT_EQ(std::memcmp(bytes + size - 8192, zeros, 8192), 0);
}

} // namespace
} // namespace quorvane::test
