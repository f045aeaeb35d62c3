// Copies that involve another device's memory: planned by that device's
// helper stream, or carried out by HSA when the stream's device cannot reach
// the memory.
#include <cstdint>
#include <cstring>
#include <string>

#include <cuda_runtime_api.h>
#include <gtest/gtest.h>

#include "copy_test_memory.h"

namespace {

using quorvane::test::MemoryKind;
using quorvane::test::TestMemory;

void pattern(std::uint8_t* bytes, std::size_t count, std::uint8_t seed) {
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + seed);
}

TEST(CopyDevices, OtherDevicesMemoryIsCopiedOnTheCallersStreamInOrder) {
  int count = 0;
  ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  ASSERT_EQ(count, 3) << "runs on two linked gfx90a and an unlinked gfx1100";
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  struct Case {
    const char* name;
    int dstDevice, srcDevice;
    std::size_t bytes;
  } cases[] = {
      // Neither side on the stream's device: device 1's helper stream plans
      // it with device 1's engines.
      {"both sides on another device", 1, 1, 4096},
      // The stream's device cannot reach the other side: an HSA copy, for
      // any size (no copy kernel involved).
      {"from an unreachable device", 0, 2, 4096},
      {"to an unreachable device, large", 2, 0, 3 << 20},
      {"to host memory from an unreachable device", -1, 2, 8192},
  };
  for (const Case& c : cases) {
    TestMemory memory;
    auto allocate = [&](int device) {
      return static_cast<std::uint8_t*>(device < 0 ? memory.allocate(MemoryKind::pageable, c.bytes)
                                                   : memory.allocate(MemoryKind::device, c.bytes, device));
    };
    std::uint8_t* dst = allocate(c.dstDevice);
    std::uint8_t* src = allocate(c.srcDevice);
    pattern(src, c.bytes, 5);
    std::memset(dst, 0, c.bytes);
    ASSERT_EQ(cudaMemcpyAsync(dst, src, c.bytes, cudaMemcpyDefault, stream), cudaSuccess) << c.name;
    // Later work on the calling stream waits for the copy.
    bool seen = false;
    struct Probe {
      const std::uint8_t* dst;
      const std::uint8_t* src;
      std::size_t bytes;
      bool* seen;
    } probe{dst, src, c.bytes, &seen};
    ASSERT_EQ(cudaLaunchHostFunc(
                  stream,
                  [](void* data) {
                    auto& p = *static_cast<Probe*>(data);
                    *p.seen = std::memcmp(p.dst, p.src, p.bytes) == 0;
                  },
                  &probe),
              cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess) << c.name;
    EXPECT_TRUE(seen) << c.name << ": the stream's next work ran before the copy was done";
  }
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

} // namespace
