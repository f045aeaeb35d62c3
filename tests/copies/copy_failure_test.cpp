// A copy that the SDMA engine fails reaches whoever waits for it as an
// error, never as a completed copy; later copies run on a new engine. The
// engines stopped here stay with the device, so this is a program of its
// own.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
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

// A call that waits for its stream reports the failure of the stream's
// earlier work, whatever engine its own work ran on: a copy whose engine
// stopped under it, then a synchronous copy of its target to the host. The
// rows that let the failed copy end first place the second copy on a
// running engine, where it succeeds by itself; without the stream's failure
// the call would return success with the bytes the failed copy never wrote.
TEST(CopyFailure, ACallThatWaitsForItsStreamReportsItsEarlierFailure) {
  /// Below the staging limit: the engine moves it.
  constexpr std::size_t engineBytes = 64 << 10;
  /// Above it: the copy kernel moves it.
  constexpr std::size_t kernelBytes = 2 << 20;
  struct Row {
    const char* name;
    /// The failed copy has ended before the second copy is placed.
    bool failedCopyEnded;
    MemoryKind hostKind;
    /// Of the second copy; the failed one moves `engineBytes`.
    std::size_t bytes;
    /// On a stream of its own (asynchronous calls) rather than the legacy
    /// stream (synchronous calls).
    bool onAStream;
  };
  const Row rows[] = {
      {"staged through the engine, right behind", false, MemoryKind::pageable, engineBytes, false},
      {"staged through the engine, once the failed copy ended", true, MemoryKind::pageable, engineBytes, false},
      {"pinned host memory by the copy kernel", true, MemoryKind::pinned, kernelBytes, false},
      {"pageable memory pinned for the copy kernel", true, MemoryKind::pageable, kernelBytes, false},
      {"asynchronous copy to pageable memory on a stream", true, MemoryKind::pageable, engineBytes, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestMemory memory;
    const std::size_t count = row.bytes / sizeof(int);
    auto* source = static_cast<int*>(memory.allocate(MemoryKind::device, row.bytes));
    auto* target = static_cast<int*>(memory.allocate(MemoryKind::device, row.bytes));
    auto* host = static_cast<int*>(memory.allocate(row.hostKind, row.bytes));
    for (std::size_t i = 0; i < count; ++i) source[i] = static_cast<int>(i) + 1;
    std::memset(target, 0, row.bytes);
    cudaStream_t stream = nullptr;
    if (row.onAStream) {
      ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    }
    auto copy = [&](void* dst, const void* src, std::size_t bytes, cudaMemcpyKind kind) {
      return row.onAStream ? cudaMemcpyAsync(dst, src, bytes, kind, stream) : cudaMemcpy(dst, src, bytes, kind);
    };
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);

    std::memset(host, 0, row.bytes);
    qvsimInjectFailure("sdmaPacket", 1, 7);
    // Returns before the engine ran it, as device-to-device copies may.
    ASSERT_EQ(copy(target, source, engineBytes, cudaMemcpyDeviceToDevice), cudaSuccess);
    if (row.failedCopyEnded) {
      // Waits without synchronizing (an event's query would report the
      // failure): the stream keeps it.
      std::atomic<bool> ended{false};
      ASSERT_EQ(cudaLaunchHostFunc(stream, [](void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); },
                                   &ended),
                cudaSuccess);
      while (!ended.load()) std::this_thread::yield();
    }
    EXPECT_EQ(copy(host, target, row.bytes, cudaMemcpyDeviceToHost), cudaErrorUnknown)
        << "the copy of the failed copy's target returned success";
    qvsimClearFailures();
    EXPECT_EQ(cudaGetLastError(), cudaErrorUnknown);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << "a failure is reported once";
    if (stream) {
      EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess) << "a failure is reported once";
    }

    // Both copies again, on running engines.
    ASSERT_EQ(copy(target, source, row.bytes, cudaMemcpyDeviceToDevice), cudaSuccess);
    EXPECT_EQ(copy(host, target, row.bytes, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(std::memcmp(host, source, row.bytes), 0);
    if (stream) {
      EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    }
    cudaGetLastError();
  }
}

} // namespace
