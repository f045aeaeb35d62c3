// A copy that the SDMA engine fails reaches whoever waits for it as an
// error, never as a completed copy. The engine stays stopped afterwards, so
// this is a program of its own.
#include <cstdint>
#include <cstring>
#include <vector>

#include <cuda_runtime_api.h>
#include <gtest/gtest.h>

#include "copy_test_memory.h"
#include "qvsim/control.h"

namespace {

using quorvane::test::MemoryKind;
using quorvane::test::TestMemory;

TEST(CopyFailure, FailedSdmaPacketReachesStreamSynchronizeAndCudaMemcpy) {
  TestMemory memory;
  constexpr std::size_t bytes = 4096;
  auto* a = static_cast<std::uint8_t*>(memory.allocate(MemoryKind::device, bytes));
  auto* b = static_cast<std::uint8_t*>(memory.allocate(MemoryKind::device, bytes));
  std::memset(a, 7, bytes);
  std::memset(b, 0, bytes);
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);

  qvsimInjectFailure("sdmaPacket", 1, 7);
  ASSERT_EQ(cudaMemcpyAsync(b, a, bytes, cudaMemcpyDeviceToDevice, stream), cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorUnknown);
  EXPECT_NE(b[0], 7) << "the failed copy cannot have moved data";

  // A synchronous copy to pageable memory waits for its last step.
  std::vector<std::uint8_t> host(bytes, 0);
  EXPECT_EQ(cudaMemcpy(host.data(), a, bytes, cudaMemcpyDeviceToHost), cudaErrorUnknown);
  EXPECT_EQ(host[0], 0);
  qvsimClearFailures();
}

} // namespace
