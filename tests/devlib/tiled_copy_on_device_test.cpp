// Tiled copies through a stream on a simulated machine with a library of
// every tiled-copy build: a rectangle goes from a linear buffer onto a
// surface and back, the surface holding each element where AMD's layout puts
// it; layouts a copy cannot honour, and copies whose blocks pass the
// surface's memory, are refused before anything runs, whichever engine the
// copy would take.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <cuda_runtime_api.h>
#include <driver_types.h>
#include <gtest/gtest.h>
#include <quorvane/library_context.h>
#include <veldo/exception.h>

#include "context/device.h"
#include "engine/stream.h"
#include "amd_pattern_reference.h"
#include "engine/swizzle.h"
#include "tiled_copy_engines.h"

namespace quorvane {
namespace {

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

/// Where a surface puts its elements: its block bits and shape, and the
/// offset of an element inside its block.
struct SurfaceLayout {
  unsigned blockBits = 0, s = 0, t = 0;
  std::function<std::uint32_t(std::uint32_t, std::uint32_t)> offset;

  std::uint64_t byteOf(std::uint32_t blocksPerRow, std::uint32_t column, std::uint32_t row) const {
    const std::uint64_t block = std::uint64_t{row >> t} * blocksPerRow + (column >> s);
    return (block << blockBits) + offset(column, row);
  }
};

/// AMD's layout on a device of the simulated GPU's default tile
/// configuration (4 pipes, 1 packer), read by the test's reference.
SurfaceLayout amdLayout(unsigned gfxMajor, unsigned gfxMinor, AmdSwizzleMode mode, unsigned e) {
  const test::ReferenceLayout reference = test::referenceLayout(gfxMajor, gfxMinor, test::defaultAddrConfig, mode, e);
  return {reference.blockBits, reference.widthBits, reference.heightBits,
          [reference](std::uint32_t x, std::uint32_t y) { return reference.offset(x, y); }};
}
SurfaceLayout patternLayout(unsigned gfx, AmdSwizzleMode mode, unsigned e, bool patternSet) {
  return amdLayout(gfx, gfx == 10 && patternSet ? 3 : 0, mode, e);
}

/// A surface two blocks and a bit wide and two blocks high (three blocks a
/// row), and a rectangle in it that starts at an odd column and row and is
/// an odd number of elements wide.
struct TwoBlockSurface {
  static constexpr std::uint32_t blocksPerRow = 3, x0 = 5, y0 = 3;
  std::uint32_t surfaceWidth, surfaceHeight, width, height;
  std::uint64_t surfacePitch, surfaceBytes, rowBytes;

  TwoBlockSurface(const SurfaceLayout& layout, unsigned e)
      : surfaceWidth((2u << layout.s) + 4), surfaceHeight(2u << layout.t), width(surfaceWidth - x0 - 2),
        height(surfaceHeight - y0 - 2), surfacePitch(std::uint64_t{surfaceWidth} << e),
        surfaceBytes(std::uint64_t{blocksPerRow} * 2 << layout.blockBits), rowBytes(std::uint64_t{width} << e) {}

  /// The surface's record, its memory at `surface`.
  Swizzle swizzle(AmdSwizzleMode mode, unsigned e, const std::uint8_t* surface) const {
    Swizzle swizzle;
    swizzle.mode = mode;
    swizzle.extent = surfaceWidth - 1;
    swizzle.heightMinusOne = surfaceHeight - 1;
    swizzle.log2ElementSize = static_cast<std::uint8_t>(e);
    swizzle.surface = reinterpret_cast<std::uint64_t>(surface);
    return swizzle;
  }
  /// The address of the rectangle's first element.
  std::uint64_t corner(const Swizzle& swizzle) const {
    return swizzle.surface + y0 * surfacePitch + (std::uint64_t{x0} << swizzle.log2ElementSize);
  }
};

struct RoundTrip {
  const char* name;
  const char* arch;
  AmdSwizzleMode mode;
  unsigned e;
  /// Where the device puts elements: its own tile configuration's layout,
  /// whichever kernel the library takes.
  SurfaceLayout layout;
};

// One library of each build and generation: gfx902 (per mode, gfx9, built
// for other XOR groups than the simulated GPU reports), gfx90a, gfx1010,
// gfx1031 and gfx1101 (generic), gfx1030 and gfx1100 (per mode, gfx10.3 and
// gfx11) and gfx1201 (per mode, gfx12, layouts with and without slices).
// Rectangles of odd widths start at odd columns of the surface.
TEST(TiledCopyOnDevice, RectanglesRoundTripThroughEachBuild) {
  const RoundTrip cases[] = {
      {"group A, XOR mode, not the built-in configuration", "gfx902", 25, 2, amdLayout(9, 0, 25, 2)},
      {"group A, 256-byte blocks", "gfx902", 1, 0, amdLayout(9, 0, 1, 0)},
      {"group A, 16-byte elements", "gfx902", 18, 4, amdLayout(9, 0, 18, 4)},
      {"group B on gfx9", "gfx90a", 25, 2, amdLayout(9, 0, 25, 2)},
      {"group B on gfx10.1, XOR mode", "gfx1010", 25, 2, patternLayout(10, 25, 2, false)},
      {"group B on gfx10.1, 4 KiB blocks", "gfx1010", 6, 0, patternLayout(10, 6, 0, false)},
      {"group B on gfx10.3", "gfx1031", 9, 1, patternLayout(10, 9, 1, true)},
      {"group B on gfx10.3, XOR mode", "gfx1031", 26, 3, patternLayout(10, 26, 3, true)},
      {"group B on gfx10.3, variable-size Z mode", "gfx1031", 28, 2, patternLayout(10, 28, 2, true)},
      {"group B on gfx10.3, variable-size R mode", "gfx1031", 31, 0, patternLayout(10, 31, 0, true)},
      {"group B on gfx11", "gfx1101", 26, 2, patternLayout(11, 26, 2, true)},
      {"group B on gfx11, 64 KiB blocks", "gfx1101", 10, 4, patternLayout(11, 10, 4, true)},
      {"group C on gfx10.3, R mode", "gfx1030", 27, 2, patternLayout(10, 27, 2, true)},
      {"group C on gfx10.3, 4 KiB XOR blocks", "gfx1030", 21, 0, patternLayout(10, 21, 0, true)},
      {"group C on gfx10.3, Z mode", "gfx1030", 24, 4, patternLayout(10, 24, 4, true)},
      {"group C on gfx10.3, a mode without per-mode kernels", "gfx1030", 9, 2, patternLayout(10, 9, 2, true)},
      {"group C on gfx10.3, variable-size Z mode", "gfx1030", 28, 3, patternLayout(10, 28, 3, true)},
      {"group C on gfx10.3, variable-size R mode", "gfx1030", 31, 1, patternLayout(10, 31, 1, true)},
      {"group C on gfx11, a 4 KiB D mode without per-mode kernels", "gfx1100", 6, 1, patternLayout(11, 6, 1, true)},
      {"group C on gfx11", "gfx1100", 26, 2, patternLayout(11, 26, 2, true)},
      {"group C on gfx11, 64 KiB z/r table", "gfx1100", 24, 1, patternLayout(11, 24, 1, true)},
      {"group C on gfx11, 4 KiB XOR blocks", "gfx1100", 22, 4, patternLayout(11, 22, 4, true)},
      {"group C on gfx11, 256 KiB blocks", "gfx1100", 30, 3, patternLayout(11, 30, 3, true)},
      {"group D, 2D", "gfx1201", 2, 2, patternLayout(12, 2, 2, true)},
      {"group D, 256-byte blocks", "gfx1201", 1, 4, patternLayout(12, 1, 4, true)},
      {"group D, 256 KiB blocks", "gfx1201", 4, 3, patternLayout(12, 4, 3, true)},
      {"group D, with slices", "gfx1201", 7, 2, patternLayout(12, 7, 2, true)},
      {"group D, with slices, 2-byte elements", "gfx1201", 6, 1, patternLayout(12, 6, 1, true)},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + c.arch + ", mode " + std::to_string(c.mode));
    const int ordinal = ordinalOf(c.arch);
    ASSERT_GE(ordinal, 0);
    ASSERT_NE(c.layout.blockBits, 0u);
    DeviceStream on(ordinal);
    const TwoBlockSurface shape(c.layout, c.e);
    const auto [surfaceWidth, surfaceHeight, width, height, surfacePitch, surfaceBytes, rowBytes] = shape;
    const std::uint32_t x0 = shape.x0, y0 = shape.y0, blocksPerRow = shape.blocksPerRow;
    const std::uint64_t linearPitch = (rowBytes + 15) & ~std::uint64_t{15};

    auto* surface = deviceBuffer<std::uint8_t>(surfaceBytes);
    auto* linear = deviceBuffer<std::uint8_t>(linearPitch * height);
    auto* back = deviceBuffer<std::uint8_t>(linearPitch * height);
    std::memset(surface, 0xEE, surfaceBytes);
    std::memset(back, 0, linearPitch * height);
    for (std::uint64_t i = 0; i < linearPitch * height; ++i) linear[i] = static_cast<std::uint8_t>(i * 7 + i / 251);

    const Swizzle swizzle = shape.swizzle(c.mode, c.e, surface);
    const std::uint64_t corner = shape.corner(swizzle);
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
        const std::uint64_t at = c.layout.byteOf(blocksPerRow, x + x0, y + y0);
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

struct LinearRows {
  const char* name;
  const char* arch;
  AmdSwizzleMode mode;
  unsigned e;
  SurfaceLayout layout;
  /// Bytes the linear rows lie apart past whole elements, and the first
  /// row's bytes past the start of its buffer.
  std::uint64_t pitchPastElements, offset;
};

// The kernel takes the copies of modes of 20 and more, and of aligned rows,
// whatever the linear side's rows are: rows of 16-byte elements at a pitch
// and from a byte that are no multiple of 16 put each element where the
// layout does, write nothing else, and come back whole, every byte of their
// buffer outside them untouched.
TEST(TiledCopyOnDevice, KernelTakesLinearRowsOnAnyByte) {
  const LinearRows cases[] = {
      {"group B on gfx9, an odd pitch from an odd byte", "gfx90a", 25, 4, amdLayout(9, 0, 25, 4), 3, 5},
      {"group C on gfx10.3, a pitch 8 past whole elements", "gfx1030", 24, 4, patternLayout(10, 24, 4, true), 8, 0},
      {"group C on gfx11, a pitch 4 past whole elements from byte 4", "gfx1100", 22, 4,
       patternLayout(11, 22, 4, true), 4, 4},
      {"group D, aligned rows 12 bytes past whole elements", "gfx1201", 2, 4, patternLayout(12, 2, 4, true), 12, 8},
  };
  for (const LinearRows& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + c.arch + ", mode " + std::to_string(c.mode));
    const int ordinal = ordinalOf(c.arch);
    ASSERT_GE(ordinal, 0);
    ASSERT_NE(c.layout.blockBits, 0u);
    DeviceStream on(ordinal);
    const TwoBlockSurface shape(c.layout, c.e);
    const auto [surfaceWidth, surfaceHeight, width, height, surfacePitch, surfaceBytes, rowBytes] = shape;
    const std::uint32_t x0 = shape.x0, y0 = shape.y0, blocksPerRow = shape.blocksPerRow;
    const std::uint64_t linearPitch = rowBytes + c.pitchPastElements;
    const std::uint64_t linearBytes = c.offset + linearPitch * height + 64;

    auto* surface = deviceBuffer<std::uint8_t>(surfaceBytes);
    auto* linear = deviceBuffer<std::uint8_t>(linearBytes);
    auto* back = deviceBuffer<std::uint8_t>(linearBytes);
    std::memset(surface, 0xEE, surfaceBytes);
    std::memset(back, 0x5A, linearBytes);
    for (std::uint64_t i = 0; i < linearBytes; ++i) linear[i] = static_cast<std::uint8_t>(i * 7 + i / 251);

    const Swizzle swizzle = shape.swizzle(c.mode, c.e, surface);
    const std::uint64_t corner = shape.corner(swizzle);
    const auto async = Stream::ApiKind::asynchronous;
    test::startEngineLog();
    on.stream().copyMemory(async, rectangle(corner, reinterpret_cast<std::uint64_t>(linear + c.offset), rowBytes,
                                            height, surfacePitch, linearPitch),
                           &swizzle);
    on.stream().copyMemory(async, rectangle(reinterpret_cast<std::uint64_t>(back + c.offset), corner, rowBytes, height,
                                            linearPitch, surfacePitch),
                           &swizzle);
    ASSERT_EQ(cudaStreamSynchronize(on.handle), cudaSuccess);
    EXPECT_EQ(test::packetsOf(test::engineLog(), QVSIM_ENGINE_AQL, test::aqlKernelDispatch), 2u) << "on the kernel";

    std::vector<std::uint8_t> expectedSurface(surfaceBytes, 0xEE), expectedBack(linearBytes, 0x5A);
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint64_t b = 0; b < rowBytes; ++b) {
        const std::uint64_t at = c.offset + y * linearPitch + b;
        const auto column = static_cast<std::uint32_t>(x0 + (b >> c.e));
        expectedSurface[c.layout.byteOf(blocksPerRow, column, y + y0) + (b & ((1u << c.e) - 1))] = linear[at];
        expectedBack[at] = linear[at];
      }
    EXPECT_TRUE(std::vector<std::uint8_t>(surface, surface + surfaceBytes) == expectedSurface) << "the surface";
    EXPECT_TRUE(std::vector<std::uint8_t>(back, back + linearBytes) == expectedBack) << "the rows read back";
    EXPECT_EQ(cudaFree(surface), cudaSuccess);
    EXPECT_EQ(cudaFree(linear), cudaSuccess);
    EXPECT_EQ(cudaFree(back), cudaSuccess);
  }
}

// A layout the generation lacks, or one that would put two elements of the
// surface on one place, is refused when the copy is planned: nothing is
// launched that would report a copy it never made. gfx12's modes above 7 and
// elements above 16 bytes, for which no library has a kernel either, have no
// layout.
TEST(TiledCopyOnDevice, LayoutsACopyCannotHonourAreRefused) {
  struct Refusal {
    const char* arch;
    AmdSwizzleMode mode;
    unsigned e;
    cudaError code;
    const char* message;
  };
  const Refusal cases[] = {
      {"gfx1101", 3, 2, cudaErrorInvalidValue, "Swizzle mode 3 has no layout for 4-byte elements on gfx11"},
      {"gfx1101", 20, 4, cudaErrorNotSupported,
       "The layout of swizzle mode 20 for 16-byte elements on gfx11 with tile configuration 2/0/0 does not keep a 2D "
       "surface's elements apart"},
      {"gfx1100", 23, 4, cudaErrorNotSupported,
       "The layout of swizzle mode 23 for 16-byte elements on gfx11 with tile configuration 2/0/0 does not keep a 2D "
       "surface's elements apart"},
      {"gfx1030", 23, 2, cudaErrorInvalidValue, "Swizzle mode 23 has no layout for 4-byte elements on gfx10"},
      {"gfx902", 3, 4, cudaErrorInvalidValue, "Swizzle mode 3 has no layout for 16-byte elements on gfx9"},
      {"gfx1030", 30, 2, cudaErrorInvalidValue, "Swizzle mode 30 has no layout for 4-byte elements on gfx10"},
      {"gfx1010", 28, 2, cudaErrorInvalidValue, "Swizzle mode 28 has no layout for 4-byte elements on gfx10"},
      {"gfx1201", 8, 2, cudaErrorInvalidValue, "Swizzle mode 8 has no layout for 4-byte elements on gfx12"},
      {"gfx90a", 25, 5, cudaErrorInvalidValue, "Swizzle mode 25 has no layout for 32-byte elements on gfx9"},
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

struct SurfaceEdge {
  const char* name;
  const char* arch;
  unsigned gfxMajor, gfxMinor;
  AmdSwizzleMode mode;
  unsigned e;
};

/// Copies a rectangle between a linear buffer and a surface; the refusal's
/// code and message, or 0 and nothing when the copy was planned.
std::pair<int, std::string> tryTiledCopy(Stream& stream, const Swizzle& swizzle, std::uint64_t corner,
                                         std::uint64_t surfacePitch, std::uint64_t linear, std::uint64_t linearPitch,
                                         std::uint64_t rowBytes, std::uint32_t rows, bool toSurface) {
  try {
    stream.copyMemory(Stream::ApiKind::asynchronous,
                      toSurface ? rectangle(corner, linear, rowBytes, rows, surfacePitch, linearPitch)
                                : rectangle(linear, corner, rowBytes, rows, linearPitch, surfacePitch),
                      &swizzle);
    return {0, ""};
  } catch (const veldo::ErrorCodeException<cudaError>& error) {
    return {error.code, error.message()};
  }
}

// A surface two blocks high whose memory ends one byte before its second
// block does. On every engine, a copy of a few elements of the second block
// row (inside the memory, but not the whole block they belong to) is refused
// both ways with the same code and message, before any engine runs a packet
// of it, and moves nothing; the same copy in the first block row runs on
// that engine before and after, which has not stopped.
TEST(TiledCopyOnDevice, EveryEngineRefusesBlocksPastTheSurface) {
  const SurfaceEdge rows[] = {
      {"gfx9, a 64 KiB S mode, 2-byte elements", "gfx90a", 9, 0, 9, 1},
      {"group B on gfx11, a 64 KiB D mode, 1-byte elements", "gfx1101", 11, 0, 10, 0},
      {"group C on gfx11, a 4 KiB D mode", "gfx1100", 11, 0, 6, 1},
      {"group D on gfx12, 4 KiB blocks", "gfx1201", 12, 0, 2, 0},
  };
  for (const SurfaceEdge& row : rows)
    for (const test::TiledCopyEngine& engine : test::tiledCopyEngines) {
      SCOPED_TRACE(std::string(row.name) + ", " + row.arch + ", " + engine.name);
      const int ordinal = ordinalOf(row.arch);
      ASSERT_GE(ordinal, 0);
      const SurfaceLayout layout = amdLayout(row.gfxMajor, row.gfxMinor, row.mode, row.e);
      ASSERT_NE(layout.blockBits, 0u);
      DeviceStream on(ordinal);
      const std::uint32_t surfaceWidth = 1u << layout.s, width = 9;
      const std::uint64_t surfacePitch = std::uint64_t{surfaceWidth} << row.e, rowBytes = std::uint64_t{width} << row.e;
      const std::uint64_t blockBytes = std::uint64_t{1} << layout.blockBits, surfaceBytes = 2 * blockBytes - 1;
      const std::uint64_t linearPitch = test::linearPitchFor(engine, rowBytes);
      const std::uint64_t linearBytes = linearPitch * engine.rows;
      auto* surface = deviceBuffer<std::uint8_t>(surfaceBytes);
      auto* linear = deviceBuffer<std::uint8_t>(linearBytes);
      Swizzle swizzle;
      swizzle.mode = row.mode;
      swizzle.extent = surfaceWidth - 1;
      swizzle.heightMinusOne = (2u << layout.t) - 1;
      swizzle.log2ElementSize = static_cast<std::uint8_t>(row.e);
      swizzle.surface = reinterpret_cast<std::uint64_t>(surface);
      const auto copy = [&](std::uint32_t y, bool toSurface) {
        return tryTiledCopy(on.stream(), swizzle, swizzle.surface + y * surfacePitch, surfacePitch,
                            reinterpret_cast<std::uint64_t>(linear), linearPitch, rowBytes, engine.rows, toSurface);
      };
      // Writes the rectangle to the first block row and reads it back, on
      // the engine of the shape; the bytes that differ from the source.
      const auto copyThatFits = [&](unsigned char seed) {
        std::memset(surface, 0xEE, surfaceBytes);
        for (std::uint64_t i = 0; i < linearBytes; ++i) linear[i] = static_cast<std::uint8_t>(i * 7 + seed);
        const std::vector<std::uint8_t> source(linear, linear + linearBytes);
        EXPECT_EQ(copy(0, true).first, 0);
        EXPECT_EQ(cudaStreamSynchronize(on.handle), cudaSuccess);
        std::memset(linear, 0, linearBytes);
        EXPECT_EQ(copy(0, false).first, 0);
        EXPECT_EQ(cudaStreamSynchronize(on.handle), cudaSuccess);
        std::uint64_t wrong = 0;
        for (std::uint32_t y = 0; y < engine.rows; ++y)
          for (std::uint64_t b = 0; b < rowBytes; ++b) {
            const std::uint64_t at =
                layout.byteOf(1, static_cast<std::uint32_t>(b >> row.e), y) + (b & ((1u << row.e) - 1));
            wrong += surface[at] != source[y * linearPitch + b];
            wrong += linear[y * linearPitch + b] != source[y * linearPitch + b];
          }
        return wrong;
      };

      // The copies' packets as the engines ran them; an engine logs each
      // completion after the host may have seen it, so only copies count.
      const auto copiesRun = [&] { return test::packetsOf(test::engineLog(), engine.engine, engine.opcode); };
      test::startEngineLog();
      EXPECT_EQ(copyThatFits(3), 0u) << "before the refusals";
      EXPECT_EQ(copiesRun(), 2u) << "on the shape's engine";
      std::memset(surface, 0xEE, surfaceBytes);
      const std::vector<std::uint8_t> linearBefore(linear, linear + linearBytes);
      const std::string refusal = "A tiled copy's blocks reach " + std::to_string(2 * blockBytes) +
                                  " bytes into a surface of " + std::to_string(surfaceBytes) + " mapped bytes";
      for (bool toSurface : {true, false})
        EXPECT_EQ(copy(1u << layout.t, toSurface), std::make_pair(int{cudaErrorInvalidValue}, refusal))
            << (toSurface ? "written" : "read");
      EXPECT_EQ(cudaStreamSynchronize(on.handle), cudaSuccess);
      EXPECT_EQ(copiesRun(), 2u) << "no packet of the refused copies";
      EXPECT_EQ(std::count(surface, surface + surfaceBytes, 0xEE), static_cast<std::ptrdiff_t>(surfaceBytes))
          << "nothing written to the surface";
      EXPECT_EQ(std::vector<std::uint8_t>(linear, linear + linearBytes), linearBefore) << "nothing read";
      EXPECT_EQ(copyThatFits(5), 0u) << "after the refusals";
      EXPECT_EQ(copiesRun(), 4u) << "on the same engine, still running";
      EXPECT_EQ(cudaFree(surface), cudaSuccess);
      EXPECT_EQ(cudaFree(linear), cudaSuccess);
    }
}

} // namespace
} // namespace quorvane
