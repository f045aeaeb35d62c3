// Pageable copies staged through the streams' staging buffers: the bytes
// arrive whole, a copy from pageable memory returns only once every byte is
// staged, and streams staging at once keep to their own buffers.
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <cuda_runtime_api.h>
#include <gtest/gtest.h>

#include "copy_test_memory.h"

namespace {

using quorvane::test::MemoryKind;
using quorvane::test::TestMemory;

/// Staged sizes: even and odd ones the engine moves, and exactly 1 MiB, the
/// largest staged copy and the copy kernel's.
constexpr std::size_t stagedSizes[] = {(512 << 10) - 4, 512 << 10, (1 << 20) - 4096, (1 << 20) - 3, 1 << 20};

std::uint8_t patternByte(std::size_t index, unsigned seed) {
  return static_cast<std::uint8_t>((index * 131 + index / 4093 + seed * 29) & 0xFF);
}

void fillPattern(std::vector<std::uint8_t>& bytes, unsigned seed) {
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = patternByte(i, seed);
}

/// The first byte that differs from the pattern, or "" when none does.
std::string firstDifference(const std::vector<std::uint8_t>& bytes, unsigned seed) {
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] != patternByte(i, seed))
      return "byte " + std::to_string(i) + " of " + std::to_string(bytes.size());
  return "";
}

/// Round trips of every staged size on `stream`: each asynchronous copy
/// from pageable memory is followed at once by overwriting its source, which
/// it must have staged in full by then; the copies back land whole.
void roundTrips(cudaStream_t stream, unsigned seed, int rounds, std::vector<std::string>& failures) {
  TestMemory memory;
  for (int round = 0; round < rounds; ++round)
    for (std::size_t bytes : stagedSizes) {
      const unsigned s = seed + static_cast<unsigned>(round * 7 + bytes);
      void* device = memory.allocate(MemoryKind::device, bytes);
      std::vector<std::uint8_t> source(bytes), back(bytes, 0);
      fillPattern(source, s);
      const std::string where = "seed " + std::to_string(seed) + " size " + std::to_string(bytes);
      if (cudaMemcpyAsync(device, source.data(), bytes, cudaMemcpyHostToDevice, stream) != cudaSuccess) {
        failures.push_back(where + ": copy to the device failed");
        return;
      }
      std::memset(source.data(), 0x5A, bytes);
      if (cudaMemcpyAsync(back.data(), device, bytes, cudaMemcpyDeviceToHost, stream) != cudaSuccess) {
        failures.push_back(where + ": copy back failed");
        return;
      }
      // A copy to pageable memory returns once the bytes are there.
      const std::string difference = firstDifference(back, s);
      if (!difference.empty()) failures.push_back(where + ": " + difference);
      memory.release(device);
    }
}

TEST(CopyStaging, StagedCopiesArriveWholeAndReturnOnceStaged) {
  std::vector<std::string> failures;
  roundTrips(nullptr, 1, 2, failures);
  for (const std::string& failure : failures)
    ADD_FAILURE() << failure;
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
}

TEST(CopyStaging, TwoStreamsStageBothWaysAtOnce) {
  cudaStream_t streams[2] = {};
  for (cudaStream_t& stream : streams)
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
  std::vector<std::string> failures[2];
  std::thread other([&] { roundTrips(streams[1], 100, 4, failures[1]); });
  roundTrips(streams[0], 200, 4, failures[0]);
  other.join();
  for (const auto& list : failures)
    for (const std::string& failure : list)
      ADD_FAILURE() << failure;
  for (cudaStream_t stream : streams) {
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  }
}

TEST(CopyStaging, SynchronousStagedCopiesBackToBackOnOneStream) {
  // Consecutive copies share the stream's one staging buffer: each waits
  // until the previous one is done with it before overwriting it.
  TestMemory memory;
  constexpr std::size_t bytes = (1 << 20) - 4096;
  constexpr int copies = 6;
  std::vector<void*> device;
  for (int i = 0; i < copies; ++i) {
    device.push_back(memory.allocate(MemoryKind::device, bytes));
    std::vector<std::uint8_t> source(bytes);
    fillPattern(source, 300 + i);
    ASSERT_EQ(cudaMemcpy(device.back(), source.data(), bytes, cudaMemcpyHostToDevice), cudaSuccess);
  }
  for (int i = 0; i < copies; ++i) {
    std::vector<std::uint8_t> back(bytes, 0);
    ASSERT_EQ(cudaMemcpy(back.data(), device[i], bytes, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(firstDifference(back, 300 + i), "") << "copy " << i;
  }
}

} // namespace
