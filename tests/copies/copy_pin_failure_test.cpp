// A copy that pins pageable memory in place, run by the real device
// library's copy kernel: when the pin's platform call fails, the copy call
// and every later synchronize of its stream report the failure. Each
// failing copy leaves its stream failed, so this is a program of its own.
#include <cstdint>
#include <cstring>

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

TEST(CopyPinFailure, AFailedPinReachesTheCopyAndItsStream) {
  struct Row {
    const char* name;
    bool toDevice;
  };
  const Row rows[] = {{"to the device", true}, {"from the device", false}};
  TestMemory memory;
  auto* host = static_cast<std::uint8_t*>(memory.allocate(MemoryKind::pageable, pinnedBytes));
  auto* gpu = static_cast<std::uint8_t*>(memory.allocate(MemoryKind::device, pinnedBytes));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    qvsimInjectFailure("hsaKmtRegisterMemoryWithFlags", 1, HSAKMT_STATUS_ERROR);
    void* dst = row.toDevice ? static_cast<void*>(gpu) : host;
    const void* src = row.toDevice ? static_cast<const void*>(host) : gpu;
    EXPECT_EQ(cudaMemcpyAsync(dst, src, pinnedBytes, cudaMemcpyDefault, stream), cudaErrorMemoryAllocation);
    qvsimClearFailures();
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorMemoryAllocation) << "a second synchronize";
    cudaStreamDestroy(stream);
    cudaGetLastError();
  }

  // The synchronous form on the legacy stream, last: the stream stays failed.
  qvsimInjectFailure("hsaKmtRegisterMemoryWithFlags", 1, HSAKMT_STATUS_ERROR);
  EXPECT_EQ(cudaMemcpy(host, gpu, pinnedBytes, cudaMemcpyDeviceToHost), cudaErrorMemoryAllocation);
  qvsimClearFailures();
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorMemoryAllocation);
  cudaGetLastError();
}

} // namespace
