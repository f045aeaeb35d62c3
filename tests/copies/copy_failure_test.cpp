// A copy that the SDMA engine fails reaches whoever waits for it as an
// error, never as a completed copy; later copies run on a new engine. The
// engines stopped here stay with the device, so this is a program of its
// own.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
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
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess) << "a failure is reported once";

  // A synchronous copy to pageable memory waits for its last step, and
  // reports its failure itself.
  std::vector<std::uint8_t> host(bytes, 0);
  qvsimInjectFailure("sdmaPacket", 1, 7);
  EXPECT_EQ(cudaMemcpy(host.data(), a, bytes, cudaMemcpyDeviceToHost), cudaErrorUnknown);
  EXPECT_EQ(host[0], 0);
  qvsimClearFailures();
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << "the call reported the failure";

  // The stopped engines take no more work: the same copies run now.
  ASSERT_EQ(cudaMemcpyAsync(b, a, bytes, cudaMemcpyDeviceToDevice, stream), cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  EXPECT_EQ(b[bytes - 1], 7);
  EXPECT_EQ(cudaMemcpy(host.data(), a, bytes, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(host[bytes - 1], 7);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  cudaGetLastError();
}

// The failure of a copy behind a host function reaches a synchronize only
// once that function has ended: a synchronize returns after all work before
// it, failed or not.
TEST(CopyFailure, SynchronizeReportsALaterFailureOnlyAfterEarlierWorkEnded) {
  TestMemory memory;
  constexpr std::size_t bytes = 4096;
  auto* a = static_cast<std::uint8_t*>(memory.allocate(MemoryKind::device, bytes));
  auto* b = static_cast<std::uint8_t*>(memory.allocate(MemoryKind::device, bytes));
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  static std::atomic<bool> open{false};
  static std::atomic<bool> ended{false};
  ASSERT_EQ(cudaLaunchHostFunc(
                stream,
                [](void*) {
                  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                  while (!open.load() && std::chrono::steady_clock::now() < giveUp)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  ended = true;
                },
                nullptr),
            cudaSuccess);
  // Stops the engine on the copy's first packet, unless it has stopped.
  qvsimInjectFailure("sdmaPacket", 1, 7);
  ASSERT_EQ(cudaMemcpyAsync(b, a, bytes, cudaMemcpyDeviceToDevice, stream), cudaSuccess);
  std::atomic<bool> returned{false};
  bool endedFirst = false;
  cudaError_t result = cudaSuccess;
  std::thread waiter([&] {
    result = cudaStreamSynchronize(stream);
    endedFirst = ended.load();
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned.load()) << "the synchronize returned while the host function ran";
  open = true;
  waiter.join();
  EXPECT_TRUE(endedFirst);
  EXPECT_EQ(result, cudaErrorUnknown);
  qvsimClearFailures();
  cudaStreamDestroy(stream);
  cudaGetLastError();
}

} // namespace
