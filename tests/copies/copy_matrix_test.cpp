// Copies between pageable, pinned and device memory, of every size class and
// shape, checked byte for byte on the simulated GPU (whose device memory the
// test reads and writes directly).

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <gtest/gtest.h>

#include "copy_test_memory.h"

namespace {

using quorvane::test::MemoryKind;
using quorvane::test::TestMemory;

constexpr std::uint64_t MiB = 1 << 20;
constexpr std::uint8_t untouched = 0xEE;

struct Box {
  std::uint64_t width, height, depth;
  /// Row and slice pitches of both sides; padded so the box stays as shaped.
  std::uint64_t pitch, rowsPerSlice;
  std::uint64_t span() const { return (depth - 1) * pitch * rowsPerSlice + (height - 1) * pitch + width; }
};

Box shape(std::uint64_t bytes, int dims) {
  if (dims == 1) return {bytes, 1, 1, bytes, 1};
  const std::uint64_t rows = dims == 2 ? 4 : 2, slices = dims == 2 ? 1 : 2;
  const std::uint64_t width = bytes / (rows * slices);
  // Odd pitches keep rows and slices apart and unaligned.
  return {width, rows, slices, width + 3, rows + 1};
}

bool isHost(MemoryKind kind) { return kind != MemoryKind::device; }

cudaError_t copy(void* dst, const void* src, const Box& box, int dims, cudaStream_t stream, bool async) {
  if (dims == 1)
    return async ? cudaMemcpyAsync(dst, src, box.width, cudaMemcpyDefault, stream)
                 : cudaMemcpy(dst, src, box.width, cudaMemcpyDefault);
  if (dims == 2)
    return async ? cudaMemcpy2DAsync(dst, box.pitch, src, box.pitch, box.width, box.height, cudaMemcpyDefault, stream)
                 : cudaMemcpy2D(dst, box.pitch, src, box.pitch, box.width, box.height, cudaMemcpyDefault);
  cudaMemcpy3DParms p{};
  p.dstPtr = {dst, box.pitch, box.width, box.rowsPerSlice};
  p.srcPtr = {const_cast<void*>(src), box.pitch, box.width, box.rowsPerSlice};
  p.extent = {box.width, box.height, box.depth};
  p.kind = cudaMemcpyDefault;
  return async ? cudaMemcpy3DAsync(&p, stream) : cudaMemcpy3D(&p);
}

/// Every byte inside the box equals the source's; every byte outside it is
/// untouched. Returns the first difference.
std::string compare(const std::uint8_t* dst, const std::uint8_t* src, const Box& box) {
  const std::uint64_t sliceBytes = box.pitch * box.rowsPerSlice;
  std::uint64_t offset = 0;
  auto untouchedUpTo = [&](std::uint64_t end) {
    for (; offset < end; ++offset)
      if (dst[offset] != untouched) return false;
    return true;
  };
  for (std::uint64_t z = 0; z < box.depth; ++z)
    for (std::uint64_t y = 0; y < box.height; ++y) {
      const std::uint64_t row = z * sliceBytes + y * box.pitch;
      if (!untouchedUpTo(row)) return "padding byte " + std::to_string(offset) + " was written";
      if (std::memcmp(dst + row, src + row, box.width) != 0) return "row " + std::to_string(y) + " of slice " +
                                                                     std::to_string(z) + " differs";
      offset = row + box.width;
    }
  return untouchedUpTo(box.span()) ? "" : "a byte after the box was written";
}

void fillPattern(std::uint8_t* bytes, std::uint64_t count, std::uint64_t seed) {
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::uint64_t i = 0; i < count; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(bytes + i, &state, std::min<std::uint64_t>(8, count - i));
  }
}

/// One side of a copy: host memory of a kind, or device memory of a device.
/// Device 1 is linked to device 0 (whose stream copies), device 2 is not.
struct Side {
  const char* name;
  MemoryKind kind;
  int device;
};

const Side sides[] = {{"pageable", MemoryKind::pageable, 0},
                      {"pinned", MemoryKind::pinned, 0},
                      {"device", MemoryKind::device, 0},
                      {"peer device", MemoryKind::device, 1},
                      {"unlinked device", MemoryKind::device, 2}};

struct Direction {
  const Side& dst;
  const Side& src;
};

const std::vector<std::uint64_t> quickSizes = {1, 4096, MiB - 4, MiB + 4};

/// Every size and shape of each direction, synchronous and asynchronous, on
/// a stream of device 0; returns how many copies ran.
int copyEverySizeAndShape(const std::vector<Direction>& directions, const std::vector<std::uint64_t>& sizes) {
  EXPECT_EQ(cudaSetDevice(0), cudaSuccess);
  cudaStream_t stream = nullptr;
  EXPECT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  int ran = 0;
  for (const Direction& direction : directions)
    for (std::uint64_t bytes : sizes)
      for (int dims = 1; dims <= 3; ++dims)
        for (bool async : {false, true}) {
          if (bytes == 1 && dims > 1) continue;
          // The largest size once per direction keeps the run short.
          if (bytes == 64 * MiB && (dims > 1 || async)) continue;
          const Box box = shape(bytes, dims);
          const std::string name = std::string(direction.src.name) + " to " + direction.dst.name + ", " +
                                   std::to_string(bytes) + " B, " + std::to_string(dims) + "D" +
                                   (async ? ", async" : "");
          TestMemory memory;
          auto* dst =
              static_cast<std::uint8_t*>(memory.allocate(direction.dst.kind, box.span(), direction.dst.device));
          auto* src =
              static_cast<std::uint8_t*>(memory.allocate(direction.src.kind, box.span(), direction.src.device));
          std::memset(dst, untouched, box.span());
          fillPattern(src, box.span(), bytes + dims);
          cudaError_t result = copy(dst, src, box, dims, stream, async);
          if (result == cudaSuccess && async) result = cudaStreamSynchronize(stream);
          EXPECT_EQ(result, cudaSuccess) << name;
          if (result != cudaSuccess) break;
          // A synchronous copy to host memory returns with the data in
          // place; one to device memory may still be on its way.
          if (async || !isHost(direction.dst.kind)) {
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << name;
          }
          EXPECT_EQ(compare(dst, src, box), "") << name;
          ++ran;
        }
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  return ran;
}

std::vector<Direction> everyDirection() {
  std::vector<Direction> directions;
  for (const Side& dst : sides)
    for (const Side& src : sides) directions.push_back({dst, src});
  return directions;
}

TEST(CopyMatrix, EveryDirectionKindSizeAndShapeMovesExactlyTheBox) {
  EXPECT_EQ(copyEverySizeAndShape(everyDirection(), quickSizes), 20 * 25);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// Seconds per direction: only in the run labelled slow (the test's
// definition leaves it out of the others).
TEST(CopyMatrixLarge, EveryDirectionMoves64MiBExactly) {
  EXPECT_EQ(copyEverySizeAndShape(everyDirection(), {64 * MiB}), 25);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(CopyMatrix, PeerMemoryMappedToTheStreamsDeviceIsCopiedByItsEngines) {
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  ASSERT_EQ(cudaDeviceEnablePeerAccess(1, 0), cudaSuccess);
  const Side &pageable = sides[0], &pinned = sides[1], &device = sides[2], &peer = sides[3];
  EXPECT_EQ(copyEverySizeAndShape({{device, peer}, {peer, device}, {peer, peer}, {peer, pinned}, {pageable, peer}},
                                  quickSizes),
            20 * 5);
  EXPECT_EQ(cudaDeviceDisablePeerAccess(1), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(CopyMatrix, DriverAndPerThreadFormsCopyToo) {
  TestMemory memory;
  constexpr std::size_t bytes = 4096;
  auto* device = static_cast<std::uint8_t*>(memory.allocate(MemoryKind::device, bytes));
  auto* device2 = static_cast<std::uint8_t*>(memory.allocate(MemoryKind::device, bytes));
  std::vector<std::uint8_t> in(bytes), out(bytes, 0);
  fillPattern(in.data(), bytes, 3);
  const auto d = reinterpret_cast<CUdeviceptr>(device);
  const auto d2 = reinterpret_cast<CUdeviceptr>(device2);
  ASSERT_EQ(cuMemcpyHtoD_v2(d, in.data(), bytes), CUDA_SUCCESS);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  ASSERT_EQ(cuMemcpyDtoD_v2_ptds(d2, d, bytes), CUDA_SUCCESS);
  ASSERT_EQ(cuMemcpyDtoHAsync_v2_ptsz(out.data(), d2, bytes, nullptr), CUDA_SUCCESS);
  ASSERT_EQ(cudaStreamSynchronize(cudaStreamPerThread), cudaSuccess);
  EXPECT_EQ(out, in);

  // Unaligned rows: the SDMA engine moves them, not a copy kernel.
  CUDA_MEMCPY2D record{};
  record.srcMemoryType = CU_MEMORYTYPE_DEVICE;
  record.srcDevice = d;
  record.srcPitch = 64;
  record.srcXInBytes = 7;
  record.srcY = 2;
  record.dstMemoryType = CU_MEMORYTYPE_HOST;
  record.dstHost = out.data();
  record.dstPitch = 33;
  record.WidthInBytes = 24;
  record.Height = 10;
  std::fill(out.begin(), out.end(), 0);
  ASSERT_EQ(cuMemcpy2D_v2(&record), CUDA_SUCCESS);
  for (int y = 0; y < 10; ++y)
    EXPECT_EQ(std::memcmp(out.data() + y * 33, in.data() + (y + 2) * 64 + 7, 24), 0) << "row " << y;

  CUDA_MEMCPY3D box{};
  box.srcMemoryType = CU_MEMORYTYPE_HOST;
  box.srcHost = in.data();
  box.srcPitch = 32;
  box.srcHeight = 4;
  box.dstMemoryType = CU_MEMORYTYPE_DEVICE;
  box.dstDevice = d2;
  box.dstPitch = 32;
  box.dstHeight = 4;
  box.WidthInBytes = 32;
  box.Height = 4;
  box.Depth = 8;
  std::memset(device2, 0, bytes);
  ASSERT_EQ(cuMemcpy3D_v2(&box), CUDA_SUCCESS);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(std::memcmp(device2, in.data(), 32 * 4 * 8), 0);

  // The peer form names each side's context; every offset and pitch of both
  // sides must reach the copy. A 5 x 3 x 2 box from (3, 1, 2) of the 32 x 4
  // slices above to (1, 2, 1) of 16 x 5 host slices.
  CUcontext context = nullptr;
  ASSERT_EQ(cuCtxGetCurrent(&context), CUDA_SUCCESS);
  CUDA_MEMCPY3D_PEER peer{};
  peer.srcMemoryType = CU_MEMORYTYPE_DEVICE;
  peer.srcDevice = d2;
  peer.srcContext = context;
  peer.srcXInBytes = 3;
  peer.srcY = 1;
  peer.srcZ = 2;
  peer.srcPitch = 32;
  peer.srcHeight = 4;
  peer.dstMemoryType = CU_MEMORYTYPE_HOST;
  peer.dstHost = out.data();
  peer.dstContext = context;
  peer.dstXInBytes = 1;
  peer.dstY = 2;
  peer.dstZ = 1;
  peer.dstPitch = 16;
  peer.dstHeight = 5;
  peer.WidthInBytes = 5;
  peer.Height = 3;
  peer.Depth = 2;
  auto expectBox = [&](const char* form) {
    for (int z = 0; z < 2; ++z)
      for (int y = 0; y < 3; ++y)
        EXPECT_EQ(std::memcmp(out.data() + (z + 1) * 80 + (y + 2) * 16 + 1, in.data() + (z + 2) * 128 + (y + 1) * 32 + 3,
                              5),
                  0)
            << form << " row " << y << " slice " << z;
  };
  std::fill(out.begin(), out.end(), 0);
  ASSERT_EQ(cuMemcpy3DPeer(&peer), CUDA_SUCCESS);
  expectBox("synchronous");
  std::fill(out.begin(), out.end(), 0);
  ASSERT_EQ(cuMemcpy3DPeerAsync_ptsz(&peer, nullptr), CUDA_SUCCESS);
  ASSERT_EQ(cudaStreamSynchronize(cudaStreamPerThread), cudaSuccess);
  expectBox("asynchronous, per-thread stream");
}

} // namespace
