// Tiled copies through a stream on a simulated machine with a library of
// every tiled-copy build: a rectangle goes from a linear buffer onto a
// surface and back, the surface holding each element where the layout puts
// it; layouts that are unknown are refused before anything runs.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <cuda_runtime_api.h>
#include <driver_types.h>
#include <gtest/gtest.h>
#include <quorvane/library_context.h>
#include <veldo/exception.h>

#include "core/device.h"
#include "engine/stream.h"
#include "engine/swizzle.h"
#include "tiled_copy_plan.h"

namespace quorvane {
namespace {

using devlib::TiledLayout;
using devlib::tiledLayout;

int ordinalOf(const std::string& arch) {
  int count = 0;
  EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess) << "initializes the runtime";
  for (const auto& device : LibraryContext::get(false)->devices)
    if (device->agentName == arch) return static_cast<int>(device->ordinal);
  return -1;
}

/// A stream on the device of an architecture.
struct DeviceStream {
  cudaStream_t handle = nullptr;

  explicit DeviceStream(int ordinal) {
    EXPECT_EQ(cudaSetDevice(ordinal), cudaSuccess);
    EXPECT_EQ(cudaStreamCreate(&handle), cudaSuccess);
  }
  ~DeviceStream() { EXPECT_EQ(cudaStreamDestroy(handle), cudaSuccess); }
  Stream& stream() { return *reinterpret_cast<Stream*>(handle); }
};

template <typename T> T* deviceBuffer(std::size_t bytes) {
  void* pointer = nullptr;
  EXPECT_EQ(cudaMalloc(&pointer, bytes), cudaSuccess);
  return static_cast<T*>(pointer);
}

CopyGeometry rectangle(std::uint64_t dst, std::uint64_t src, std::uint64_t rowBytes, std::uint64_t rows,
                       std::uint64_t dstPitch, std::uint64_t srcPitch) {
  CopyGeometry g;
  g.dst = dst;
  g.src = src;
  g.width = rowBytes;
  g.height = rows;
  g.dstPitch = dstPitch;
  g.srcPitch = srcPitch;
  return g;
}

/// Where an element of a surface lies.
std::uint64_t surfaceByte(const TiledLayout& layout, std::uint32_t blocksPerRow, std::uint32_t column,
                          std::uint32_t row, unsigned e) {
  const std::uint64_t block = std::uint64_t{row >> layout.t} * blocksPerRow + (column >> layout.s);
  return (block << layout.count) + devlib::swizzledOffset(layout.terms, layout.count, (column << e) & 0xFFFF, row);
}

struct RoundTrip {
  const char* name;
  const char* arch;
  AmdSwizzleMode mode;
  unsigned e;
  /// The layout the device's tiled copy uses: its library's built-in one, or
  /// for the generic build the device's own tile configuration.
  TiledLayout layout;
};

// One library of each build: gfx902 (per mode, gfx9, its own XOR groups),
// gfx90a and gfx1101 (generic, the simulated GPU's tile configuration
// 2/0/2 and 2/0/0), gfx1100 (per mode, gfx11) and gfx1201 (per mode, gfx12,
// layouts with and without slices).
TEST(TiledCopyOnDevice, RectanglesRoundTripThroughEachBuild) {
  const RoundTrip cases[] = {
      {"group A, XOR mode", "gfx902", 25, 2, tiledLayout(9, false, {1, 0, 1}, 25, 2)},
      {"group A, 256-byte blocks", "gfx902", 1, 0, tiledLayout(9, false, {1, 0, 1}, 1, 0)},
      {"group A, 16-byte elements", "gfx902", 18, 4, tiledLayout(9, false, {1, 0, 1}, 18, 4)},
      {"group B on gfx9", "gfx90a", 25, 2, tiledLayout(9, false, {2, 0, 2}, 25, 2)},
      {"group B on gfx11", "gfx1101", 26, 2, tiledLayout(11, true, {2, 0, 0}, 26, 2)},
      {"group C", "gfx1100", 26, 2, tiledLayout(11, true, {2, 0, 0}, 26, 2)},
      {"group D, 2D", "gfx1201", 2, 2, tiledLayout(12, true, {}, 2, 2)},
      {"group D, with slices", "gfx1201", 7, 2, tiledLayout(12, true, {}, 7, 2)},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + c.arch + ", mode " + std::to_string(c.mode));
    const int ordinal = ordinalOf(c.arch);
    ASSERT_GE(ordinal, 0);
    ASSERT_NE(c.layout.count, 0);
    DeviceStream on(ordinal);
    // Two blocks and a bit wide, two blocks high; the rectangle starts off
    // the surface's origin.
    const std::uint32_t surfaceWidth = (2u << c.layout.s) + 4, surfaceHeight = 2u << c.layout.t;
    const std::uint32_t x0 = 4, y0 = 3, width = surfaceWidth - x0 - 1, height = surfaceHeight - y0 - 2;
    const std::uint64_t surfacePitch = std::uint64_t{surfaceWidth} << c.e;
    const std::uint32_t blocksPerRow = 3;
    const std::uint64_t surfaceBytes = std::uint64_t{blocksPerRow} * 2 << c.layout.count;
    const std::uint64_t rowBytes = std::uint64_t{width} << c.e, linearPitch = (rowBytes + 15) & ~std::uint64_t{15};

    auto* surface = deviceBuffer<std::uint8_t>(surfaceBytes);
    auto* linear = deviceBuffer<std::uint8_t>(linearPitch * height);
    auto* back = deviceBuffer<std::uint8_t>(linearPitch * height);
    std::memset(surface, 0xEE, surfaceBytes);
    std::memset(back, 0, linearPitch * height);
    for (std::uint64_t i = 0; i < linearPitch * height; ++i) linear[i] = static_cast<std::uint8_t>(i * 7 + i / 251);

    Swizzle swizzle;
    swizzle.mode = c.mode;
    swizzle.extent = surfaceWidth - 1;
    swizzle.heightMinusOne = surfaceHeight - 1;
    swizzle.log2ElementSize = static_cast<std::uint8_t>(c.e);
    swizzle.surface = reinterpret_cast<std::uint64_t>(surface);
    const std::uint64_t corner = swizzle.surface + y0 * surfacePitch + (std::uint64_t{x0} << c.e);
    const auto async = Stream::ApiKind::asynchronous;
    on.stream().copyMemory(async, rectangle(corner, reinterpret_cast<std::uint64_t>(linear), rowBytes, height,
                                            surfacePitch, linearPitch),
                           &swizzle);
    on.stream().copyMemory(async, rectangle(reinterpret_cast<std::uint64_t>(back), corner, rowBytes, height,
                                            linearPitch, surfacePitch),
                           &swizzle);
    ASSERT_EQ(cudaStreamSynchronize(on.handle), cudaSuccess);

    std::uint64_t misplaced = 0, written = 0;
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint64_t at = surfaceByte(c.layout, blocksPerRow, x + x0, y + y0, c.e);
        for (unsigned byte = 0; byte < (1u << c.e); ++byte)
          if (surface[at + byte] != linear[y * linearPitch + (std::uint64_t{x} << c.e) + byte]) ++misplaced;
      }
    for (std::uint64_t i = 0; i < surfaceBytes; ++i) written += surface[i] != 0xEE;
    EXPECT_EQ(misplaced, 0u) << "each element where the layout puts it";
    EXPECT_LE(written, std::uint64_t{width} * height << c.e) << "and nothing else written";
    for (std::uint32_t y = 0; y < height; ++y)
      ASSERT_EQ(std::memcmp(back + y * linearPitch, linear + y * linearPitch, rowBytes), 0) << "row " << y;
    EXPECT_EQ(cudaFree(surface), cudaSuccess);
    EXPECT_EQ(cudaFree(linear), cudaSuccess);
    EXPECT_EQ(cudaFree(back), cudaSuccess);
  }
}

// A layout the generation lacks, or one whose values the library does not
// carry, is refused when the copy is planned: nothing is launched that
// would report a copy it never made. A mode without kernels fails the
// kernel lookup.
TEST(TiledCopyOnDevice, UnknownLayoutsAreRefused) {
  struct Refusal {
    const char* arch;
    AmdSwizzleMode mode;
    unsigned e;
    cudaError code;
    const char* message;
  };
  const Refusal cases[] = {
      {"gfx1101", 3, 2, cudaErrorInvalidValue, "Swizzle mode 3 has no layout for 4-byte elements on gfx11"},
      {"gfx1101", 21, 2, cudaErrorNotSupported,
       "The layout of swizzle mode 21 for 4-byte elements on gfx11 is not available"},
      {"gfx1100", 24, 0, cudaErrorNotSupported,
       "The layout of swizzle mode 24 for 1-byte elements on gfx11 is not available"},
      {"gfx1201", 4, 2, cudaErrorNotSupported,
       "The layout of swizzle mode 4 for 4-byte elements on gfx12 is not available"},
      {"gfx902", 3, 4, cudaErrorInvalidValue, "Swizzle mode 3 has no layout for 16-byte elements on gfx9"},
      {"gfx902", 12, 2, cudaErrorInvalidValue, "Kernel stub pointer has not been registered"},
      {"gfx1201", 8, 2, cudaErrorInvalidValue, "Kernel stub pointer has not been registered"},
      {"gfx90a", 25, 5, cudaErrorInvalidValue, "Kernel stub pointer has not been registered"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(std::string(c.arch) + ", mode " + std::to_string(c.mode) + ", log2 element size " +
                 std::to_string(c.e));
    const int ordinal = ordinalOf(c.arch);
    ASSERT_GE(ordinal, 0);
    DeviceStream on(ordinal);
    const std::uint64_t bytes = 1 << 20;
    auto* surface = deviceBuffer<std::uint8_t>(bytes);
    auto* linear = deviceBuffer<std::uint8_t>(bytes);
    Swizzle swizzle;
    swizzle.mode = c.mode;
    swizzle.extent = 255;
    swizzle.heightMinusOne = 255;
    swizzle.log2ElementSize = static_cast<std::uint8_t>(c.e);
    swizzle.surface = reinterpret_cast<std::uint64_t>(surface);
    try {
      on.stream().copyMemory(Stream::ApiKind::asynchronous,
                             rectangle(swizzle.surface, reinterpret_cast<std::uint64_t>(linear), 64, 4, 1024, 64),
                             &swizzle);
      ADD_FAILURE() << "the copy was planned";
    } catch (const veldo::ErrorCodeException<cudaError>& error) {
      EXPECT_EQ(error.code, c.code);
      EXPECT_STREQ(error.message(), c.message);
    }
    EXPECT_EQ(cudaStreamSynchronize(on.handle), cudaSuccess);
    EXPECT_EQ(cudaFree(surface), cudaSuccess);
    EXPECT_EQ(cudaFree(linear), cudaSuccess);
  }
}

} // namespace
} // namespace quorvane
