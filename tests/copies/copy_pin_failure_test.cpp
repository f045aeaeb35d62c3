// A copy that pins pageable memory in place, run by the real device
// library's copy kernel: when the pin's platform call fails, the copy call
// reports the failure itself, and the stream's later work runs and succeeds.
#include <cstdint>
#include <cstring>
#include <vector>

#include <cuda_runtime_api.h>
#include <gtest/gtest.h>

#include "copy_test_memory.h"
#include "hsakmt/types.h"
#include "qvsim/control.h"

namespace {

using quorvane::test::MemoryKind;
using quorvane::test::TestMemory;

/// Larger than the stream's staging buffer, so the pageable side is pinned.
constexpr std::size_t pinnedBytes = 3 << 20;

std::vector<std::uint8_t> pattern(std::uint8_t seed) {
  std::vector<std::uint8_t> values(pinnedBytes);
  for (std::size_t i = 0; i < pinnedBytes; ++i) values[i] = static_cast<std::uint8_t>(i * 13 + seed);
  return values;
}

TEST(CopyPinFailure, AFailedPinFailsItsCallAndLaterWorkRuns) {
  struct Row {
    const char* name;
    bool toDevice;
    /// The legacy stream and cudaMemcpy, else a non-blocking stream and
    /// cudaMemcpyAsync.
    bool synchronous;
  };
  const Row rows[] = {
      {"asynchronous, to the device", true, false},
      {"asynchronous, from the device", false, false},
      {"synchronous, to the device", true, true},
      {"synchronous, from the device", false, true},
  };
  TestMemory memory;
  auto* host = static_cast<std::uint8_t*>(memory.allocate(MemoryKind::pageable, pinnedBytes));
  auto* gpu = static_cast<std::uint8_t*>(memory.allocate(MemoryKind::device, pinnedBytes));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    cudaStream_t stream = nullptr;
    if (!row.synchronous) {
      ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    }
    auto copy = [&](void* dst, const void* src) {
      return row.synchronous ? cudaMemcpy(dst, src, pinnedBytes, cudaMemcpyDefault)
                             : cudaMemcpyAsync(dst, src, pinnedBytes, cudaMemcpyDefault, stream);
    };
    auto synchronize = [&] { return row.synchronous ? cudaDeviceSynchronize() : cudaStreamSynchronize(stream); };
    void* dst = row.toDevice ? static_cast<void*>(gpu) : host;
    const void* src = row.toDevice ? static_cast<const void*>(host) : gpu;

    // Nothing of a copy whose pin failed runs: its kernel would read or
    // write pages that are not pinned.
    std::memset(row.toDevice ? host : gpu, 0x5A, pinnedBytes);
    std::memset(row.toDevice ? gpu : host, 0xA5, pinnedBytes);
    qvsimInjectFailure("hsaKmtRegisterMemoryWithFlags", 1, HSAKMT_STATUS_ERROR);
    EXPECT_EQ(copy(dst, src), cudaErrorMemoryAllocation);
    qvsimClearFailures();
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    EXPECT_EQ(synchronize(), cudaSuccess) << "the call reported the failure";
    EXPECT_EQ(static_cast<const std::uint8_t*>(dst)[pinnedBytes / 2], 0xA5) << "the failed copy moved data";

    // The same copy again, and one back, move their data.
    const std::vector<std::uint8_t> sent = pattern(row.toDevice ? 1 : 2);
    std::memcpy(row.toDevice ? host : gpu, sent.data(), pinnedBytes);
    EXPECT_EQ(copy(dst, src), cudaSuccess);
    std::memset(row.toDevice ? host : gpu, 0, pinnedBytes);
    EXPECT_EQ(copy(const_cast<void*>(src), dst), cudaSuccess);
    EXPECT_EQ(synchronize(), cudaSuccess);
    EXPECT_EQ(synchronize(), cudaSuccess);
    EXPECT_EQ(std::memcmp(row.toDevice ? host : gpu, sent.data(), pinnedBytes), 0) << "data was lost";
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    if (stream) {
      EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    }
  }
}

} // namespace
