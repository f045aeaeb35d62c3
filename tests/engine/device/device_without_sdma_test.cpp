// Devices without SDMA queues (VELDO_AMD_SDMA_QUEUE_COUNT=0 for this
// program): copies and zero fills run on the event thread pool.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <veldo/exception.h>

#include "hsa/hsa.h"
#include "qvsim/control.h"

#include "device_test_support.h"

namespace quorvane::test {
namespace {

constexpr std::uint64_t MiB = 1 << 20;

struct PoolCase {
  const char* name;
  int ordinal;
};

class WithoutSdma : public ::testing::TestWithParam<PoolCase> {
protected:
  Device& device = deviceAt(GetParam().ordinal);
  void SetUp() override { device.lazyInitialize(); }
};

TEST_P(WithoutSdma, SetsUpAnEventThreadPoolInsteadOfStaging) {
  EXPECT_TRUE(device.dmaQueues.empty());
  EXPECT_NE(device.eventThreadPool, nullptr);
  EXPECT_EQ(device.stagingBuffer.pointer, nullptr);
}

TEST_P(WithoutSdma, CopiesBothWays) {
  constexpr std::uint64_t size = 5 * MiB + 3;
  DeviceBlock block(device, size);
  std::vector<std::uint8_t> source = patternBytes(size, 1);
  device.copy(block.pointer, source.data(), size, false);
  std::vector<std::uint8_t> back(size);
  device.copy(back.data(), block.pointer, size, true);
  EXPECT_EQ(back, source);
  EXPECT_TRUE(device.copyAsync(block.pointer, source.data(), 0, false)->isDone());
}

TEST_P(WithoutSdma, ManyConcurrentZeroFillsAllComplete) {
  // More fills than the pool has workers; on gfx9 each is a copy from zeroed
  // host memory, which must not wait for a job of its own pool.
  constexpr int fills = 8;
  constexpr std::uint64_t size = 2 * MiB;
  DeviceBlock block(device, size * fills);
  std::memset(block.pointer, 0xCD, size * fills);
  std::vector<Graph::EventPtr> events;
  for (int i = 0; i < fills; ++i) events.push_back(device.zeroAsync(static_cast<std::uint8_t*>(block.pointer) + i * size, size));
  for (auto& event : events) waitFor(event);
  std::vector<std::uint8_t> zeros(size * fills, 0);
  EXPECT_EQ(std::memcmp(block.pointer, zeros.data(), zeros.size()), 0);
}

TEST_P(WithoutSdma, FailedCopyOrZeroFillThrowsItsError) {
  // The platform refuses every copy and fill: the pool job throws, and the
  // synchronous calls must report it instead of returning as if done.
  constexpr std::uint64_t size = 1 * MiB;
  DeviceBlock block(device, size);
  std::vector<std::uint8_t> host(size, 5);
  qvsimInjectFailure("hsa_memory_copy", 0, HSA_STATUS_ERROR_INVALID_ARGUMENT);
  qvsimInjectFailure("hsa_amd_memory_fill", 0, HSA_STATUS_ERROR_INVALID_ARGUMENT);
  struct Case {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"copy to the device", [&] { device.copy(block.pointer, host.data(), size, false); }},
      {"copy to the host", [&] { device.copy(host.data(), block.pointer, size, true); }},
      {"zero fill", [&] { device.zero(block.pointer, size); }},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name << " returned as if it succeeded";
    } catch (const veldo::ErrorCodeException<cudaError>& error) {
      EXPECT_EQ(error.code, cudaErrorUnknown) << c.name;
      EXPECT_NE(std::string(error.message()).find("HSA Status"), std::string::npos) << c.name << ": " << error.what();
    }
  }
  qvsimClearFailures();
  device.copy(block.pointer, host.data(), size, false);  // works again
}

INSTANTIATE_TEST_SUITE_P(Devices, WithoutSdma,
                         ::testing::Values(PoolCase{"gfx90a", 0}, PoolCase{"gfx1100", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quorvane::test
