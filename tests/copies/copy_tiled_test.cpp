// Copies with a tiled side: the endpoint inside the surface is the tiled
// one, whichever of the two it is, so a round trip through a surface between
// two device buffers gives the data back.
#include <cstdint>
#include <cstring>
#include <vector>

#include <cuda_runtime_api.h>
#include <gtest/gtest.h>
#include <veldo/exception.h>

#include "copy_test_memory.h"
#include "engine/stream.h"
#include "engine/swizzle.h"

namespace {

using quorvane::CopyGeometry;
using quorvane::test::MemoryKind;
using quorvane::test::TestMemory;

// One row of two tiles: aligned boxes of several rows go to the copy kernel,
// a single row to the SDMA engine.
constexpr std::uint64_t elements = 16, elementBytes = 4, rowBytes = elements * elementBytes, rows = 1;

CopyGeometry rowsOf(void* dst, const void* src) {
  CopyGeometry g;
  g.dst = reinterpret_cast<std::uint64_t>(dst);
  g.src = reinterpret_cast<std::uint64_t>(src);
  g.width = rowBytes;
  g.height = rows;
  g.dstPitch = g.srcPitch = rowBytes;
  return g;
}

TEST(CopyTiled, RoundTripThroughASurfaceBetweenDeviceBuffers) {
  TestMemory memory;
  const std::uint64_t bytes = 4096;
  auto* linear = static_cast<std::uint8_t*>(memory.allocate(MemoryKind::device, bytes));
  auto* surface = static_cast<std::uint8_t*>(memory.allocate(MemoryKind::device, bytes));
  auto* back = static_cast<std::uint8_t*>(memory.allocate(MemoryKind::device, bytes));
  for (std::uint64_t i = 0; i < bytes; ++i) linear[i] = static_cast<std::uint8_t>(i * 13 + 1);
  std::memset(surface, 0, bytes);
  std::memset(back, 0, bytes);

  cudaStream_t handle = nullptr;
  ASSERT_EQ(cudaStreamCreate(&handle), cudaSuccess);
  auto& stream = *reinterpret_cast<quorvane::Stream*>(handle);
  quorvane::Swizzle swizzle;
  swizzle.mode = 1;
  swizzle.extent = elements - 1;
  swizzle.heightMinusOne = rows - 1;
  swizzle.log2ElementSize = 2;
  swizzle.surface = reinterpret_cast<std::uint64_t>(surface);
  const auto async = quorvane::Stream::ApiKind::asynchronous;
  // Both endpoints are runtime allocations each time.
  stream.copyMemory(async, rowsOf(surface, linear), &swizzle);
  stream.copyMemory(async, rowsOf(back, surface), &swizzle);
  ASSERT_EQ(cudaStreamSynchronize(handle), cudaSuccess);
  EXPECT_NE(std::memcmp(surface, linear, rowBytes), 0) << "the surface holds a tiled layout";
  EXPECT_EQ(std::memcmp(back, linear, rowBytes), 0);

  quorvane::Swizzle elsewhere = swizzle;
  elsewhere.surface = reinterpret_cast<std::uint64_t>(surface) + 0x100000;
  try {
    stream.copyMemory(async, rowsOf(back, linear), &elsewhere);
    ADD_FAILURE() << "a tiled copy with neither endpoint in its surface ran";
  } catch (const veldo::ErrorCodeException<cudaError>& error) {
    EXPECT_EQ(error.code, cudaErrorInvalidValue);
    EXPECT_STREQ(error.message(), "Neither endpoint of a tiled copy lies in its surface");
  }
  EXPECT_EQ(cudaStreamDestroy(handle), cudaSuccess);
}

} // namespace
