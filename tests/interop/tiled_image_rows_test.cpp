// Rectangles of a tiled GL image copied to and from linear memory whose rows
// lie at any pitch CUDA accepts, rectangles of images wider or taller than
// the SDMA engine's tiled copy can address, and small rectangles of every
// mode, each on an engine that has the mode's layout: on gfx9, gfx11 and
// gfx12, both ways, every byte of the linear buffer and of the image's buffer
// (texels and the bytes between them) compared with what AMD's layout, read
// by the test's reference, says the copy must leave there.
#include <initializer_list>
#include <string>
#include <vector>

#include "engine_log.h"
#include "gl_interop_test_support.h"
#include "tiled_image_support.h"

namespace quorvane::test {
namespace {

/// The engine that moves a copy: its packets in the simulator's log.
struct Engine {
  const char* name;
  std::uint32_t engine;
  std::uint32_t opcode;
};
inline constexpr Engine sdma{"the SDMA engine", QVSIM_ENGINE_SDMA, sdmaTiledCopy};
inline constexpr Engine kernel{"the kernel", QVSIM_ENGINE_AQL, aqlKernelDispatch};

struct RowCopy {
  const char* name;
  const char* arch;
  unsigned gfxMajor, gfxMinor;
  unsigned mode;
  std::int32_t format;
  unsigned e;
  std::uint32_t imageWidth, imageHeight;
  /// The rectangle: its first texel, width in texels, rows.
  std::uint32_t x0, y0, width, rows;
  /// The linear side's rows: bytes from one to the next, and the first one's
  /// bytes past the start of its allocation.
  std::uint64_t pitch, offset;
  const Engine* engine;
};

/// Byte k of texel (x, y) as the driver wrote it: no two texels of a block
/// row or of the same place in two blocks alike, as a pattern periodic in
/// the blocks' sizes would be.
unsigned char texelOf(std::uint32_t x, std::uint32_t y, std::uint64_t k) {
  std::uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ static_cast<std::uint32_t>(k) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return static_cast<unsigned char>(h);
}

/// Byte i of the linear buffer before a copy.
unsigned char linearByte(std::uint64_t i, unsigned seed) {
  return static_cast<unsigned char>(i * 29 + i / 255 + seed);
}

class TiledImageRows : public StandinContextTest {
protected:
  /// Maps an image of the row's size whose buffer holds the filler between
  /// its texels, copies the rectangle out of it and into it through device
  /// memory, and expects every byte of both buffers where the reference puts
  /// it, with the copies on the row's engine.
  void copyBothWays(const RowCopy& row) {
    SCOPED_TRACE(std::string(row.name) + ", " + row.arch);
    const int ordinal = deviceOrdinal(row.arch);
    ASSERT_GE(ordinal, 0);
    ASSERT_EQ(cudaSetDevice(ordinal), cudaSuccess);
    const Surface surface{referenceLayout(row.gfxMajor, row.gfxMinor, defaultAddrConfig, row.mode, row.e),
                          row.imageWidth, row.imageHeight};
    ASSERT_TRUE(surface.layout.exists());
    const std::uint64_t e = surface.elementBytes(), rowBytes = std::uint64_t{row.width} * e;
    ASSERT_GE(row.pitch, rowBytes);

    // The driver's buffer: whole rows that hold the layout.
    const std::uint32_t texture =
        makeTiledTexture(row.format, row.gfxMajor, row.mode, surface, surface.bytes(), texelOf);
    const std::uint64_t glBytes = (surface.bytes() + surface.height - 1) / surface.height * surface.height;
    auto* gl = static_cast<unsigned char*>(qvglData(texture));
    const std::vector<unsigned char> image(gl, gl + glBytes);
    cudaGraphicsResource_t resource = nullptr;
    const cudaArray_t array = map(texture, resource);
    ASSERT_NE(array, nullptr);

    // The linear side, with bytes after its last row.
    const std::uint64_t linearBytes = row.offset + row.pitch * (row.rows - 1) + rowBytes + 64;
    unsigned char* linear = nullptr;
    ASSERT_EQ(cudaMalloc(&linear, linearBytes), cudaSuccess);
    const auto linearByteOf = [&](std::uint32_t y, std::uint64_t b) { return row.offset + y * row.pitch + b; };

    // Read: the rectangle's texels in its rows, nothing else changed.
    for (std::uint64_t i = 0; i < linearBytes; ++i) linear[i] = linearByte(i, 1);
    std::vector<unsigned char> expected(linear, linear + linearBytes);
    for (std::uint32_t y = 0; y < row.rows; ++y)
      for (std::uint64_t b = 0; b < rowBytes; ++b)
        expected[linearByteOf(y, b)] = texelOf(row.x0 + static_cast<std::uint32_t>(b / e), row.y0 + y, b % e);
    startEngineLog();
    EXPECT_EQ(cudaMemcpy2DFromArray(linear + row.offset, row.pitch, array, row.x0 * e, row.y0, rowBytes, row.rows,
                                    cudaMemcpyDeviceToDevice),
              cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::uint64_t wrong = 0;
    for (std::uint64_t i = 0; i < linearBytes; ++i) wrong += linear[i] != expected[i];
    EXPECT_EQ(wrong, 0u) << "bytes of the linear buffer after reading the image";
    wrong = 0;
    for (std::uint64_t i = 0; i < glBytes; ++i) wrong += gl[i] != image[i];
    EXPECT_EQ(wrong, 0u) << "bytes of the image changed by reading it";

    // Write: the rectangle's texels from the rows, every other byte of the
    // buffer as the driver left it.
    for (std::uint64_t i = 0; i < linearBytes; ++i) linear[i] = linearByte(i, 7);
    const std::vector<unsigned char> source(linear, linear + linearBytes);
    expected = image;
    for (std::uint32_t y = 0; y < row.rows; ++y)
      for (std::uint64_t b = 0; b < rowBytes; ++b)
        expected[surface.at(row.x0 + static_cast<std::uint32_t>(b / e), row.y0 + y) + b % e] =
            source[linearByteOf(y, b)];
    EXPECT_EQ(cudaMemcpy2DToArray(array, row.x0 * e, row.y0, linear + row.offset, row.pitch, rowBytes, row.rows,
                                  cudaMemcpyDeviceToDevice),
              cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    wrong = 0;
    for (std::uint64_t i = 0; i < glBytes; ++i) wrong += gl[i] != expected[i];
    EXPECT_EQ(wrong, 0u) << "bytes of the image after writing it";
    EXPECT_TRUE(std::vector<unsigned char>(linear, linear + linearBytes) == source) << "the rows written from";

    expectCopiesOn(*row.engine);

    EXPECT_EQ(cudaFree(linear), cudaSuccess);
    unmap(resource, texture);
  }

  /// For a mode AMD has no layout for, which the device library's kernels
  /// lay out by their own rules and the test cannot place texels by: the
  /// row's rectangle, written into an image of filler through device memory
  /// and read back, comes back as written, with every other byte of the
  /// linear buffers as it was, no more bytes of the image changed than the
  /// rectangle holds, and the copies on the row's engine.
  void writeAndReadBack(const RowCopy& row) {
    SCOPED_TRACE(std::string(row.name) + ", " + row.arch);
    const int ordinal = deviceOrdinal(row.arch);
    ASSERT_GE(ordinal, 0);
    ASSERT_EQ(cudaSetDevice(ordinal), cudaSuccess);
    const Surface surface{ReferenceLayout{}, row.imageWidth, row.imageHeight};
    const std::uint64_t e = std::uint64_t{1} << row.e, rowBytes = std::uint64_t{row.width} * e;
    ASSERT_GE(row.pitch, rowBytes);
    // Room for any layout of the image: two blocks of 256 KiB, the largest.
    const std::uint64_t bufferBytes = std::uint64_t{1} << 20;
    const std::uint32_t texture = makeTiledTexture(row.format, row.gfxMajor, row.mode, surface, bufferBytes);
    const std::uint64_t glBytes = (bufferBytes + surface.height - 1) / surface.height * surface.height;
    const auto* gl = static_cast<const unsigned char*>(qvglData(texture));
    const std::vector<unsigned char> image(gl, gl + glBytes);
    cudaGraphicsResource_t resource = nullptr;
    const cudaArray_t array = map(texture, resource);
    ASSERT_NE(array, nullptr);

    const std::uint64_t linearBytes = row.offset + row.pitch * (row.rows - 1) + rowBytes + 64;
    unsigned char *linear = nullptr, *back = nullptr;
    ASSERT_EQ(cudaMalloc(&linear, linearBytes), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&back, linearBytes), cudaSuccess);
    for (std::uint64_t i = 0; i < linearBytes; ++i) {
      linear[i] = linearByte(i, 3);
      back[i] = linearByte(i, 11);
    }
    const std::vector<unsigned char> source(linear, linear + linearBytes);
    std::vector<unsigned char> expected(back, back + linearBytes);
    for (std::uint32_t y = 0; y < row.rows; ++y)
      for (std::uint64_t b = 0; b < rowBytes; ++b)
        expected[row.offset + y * row.pitch + b] = source[row.offset + y * row.pitch + b];

    startEngineLog();
    EXPECT_EQ(cudaMemcpy2DToArray(array, row.x0 * e, row.y0, linear + row.offset, row.pitch, rowBytes, row.rows,
                                  cudaMemcpyDeviceToDevice),
              cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaMemcpy2DFromArray(back + row.offset, row.pitch, array, row.x0 * e, row.y0, rowBytes, row.rows,
                                    cudaMemcpyDeviceToDevice),
              cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::uint64_t wrong = 0, changed = 0;
    for (std::uint64_t i = 0; i < linearBytes; ++i) wrong += back[i] != expected[i];
    for (std::uint64_t i = 0; i < glBytes; ++i) changed += gl[i] != image[i];
    EXPECT_EQ(wrong, 0u) << "bytes of the linear buffer after reading the rectangle back";
    EXPECT_TRUE(std::vector<unsigned char>(linear, linear + linearBytes) == source) << "the rows written from";
    EXPECT_NE(changed, 0u) << "bytes of the image written";
    EXPECT_LE(changed, rowBytes * row.rows) << "bytes of the image written";
    expectCopiesOn(*row.engine);

    EXPECT_EQ(cudaFree(linear), cudaSuccess);
    EXPECT_EQ(cudaFree(back), cudaSuccess);
    unmap(resource, texture);
  }

  /// Registers and maps the texture; its array.
  cudaArray_t map(std::uint32_t texture, cudaGraphicsResource_t& resource) {
    resource = registerImage(texture);
    cudaArray_t array = nullptr;
    EXPECT_EQ(cudaGraphicsMapResources(1, &resource, 0), cudaSuccess);
    EXPECT_EQ(cudaGraphicsSubResourceGetMappedArray(&array, resource, 0, 0), cudaSuccess);
    return array;
  }

  static void unmap(cudaGraphicsResource_t resource, std::uint32_t texture) {
    EXPECT_EQ(cudaGraphicsUnmapResources(1, &resource, 0), cudaSuccess);
    EXPECT_EQ(cudaGraphicsUnregisterResource(resource), cudaSuccess);
    qvglDeleteObject(texture);
  }

  /// The packets since startEngineLog: some on `engine`, none on the other.
  static void expectCopiesOn(const Engine& engine) {
    const std::vector<QvsimLogEntry> log = engineLog();
    EXPECT_NE(packetsOf(log, engine.engine, engine.opcode), 0u) << "on " << engine.name;
    const Engine& other = &engine == &sdma ? kernel : sdma;
    EXPECT_EQ(packetsOf(log, other.engine, other.opcode), 0u) << "not on " << other.name;
  }
};

// Rows of a small rectangle whose pitch (or first row) is not a multiple of
// 4 take the SDMA engine (modes below 20 that the GPU has), whose tiled copy
// counts its linear pitch in elements: a pitch that is no whole number of
// elements, or more of them than the packet holds, must still put each row
// where it lies. The kernel, which takes the other modes and aligned rows,
// must take rows on no element boundary as well.
TEST_F(TiledImageRows, RowsAtAnyPitchMoveTheirTexels) {
  const RowCopy rows[] = {
      {"1-byte texels, an odd pitch", "gfx1100", 11, 0, 6, glR8, 0, 64, 48, 5, 3, 17, 6, 19, 0, &sdma},
      {"2-byte texels, an odd pitch", "gfx90a", 9, 0, 9, glRG8, 1, 80, 40, 5, 3, 9, 5, 21, 0, &sdma},
      {"2-byte texels, an odd first row, an even pitch", "gfx1100", 11, 0, 6, glRG8, 1, 64, 48, 7, 9, 11, 4, 26, 1,
       &sdma},
      {"4-byte texels, a pitch 2 past whole texels", "gfx1100", 11, 0, 6, glRGBA8, 2, 64, 48, 5, 3, 9, 5, 38, 0,
       &sdma},
      {"4-byte texels, an odd pitch", "gfx90a", 9, 0, 9, glRGBA8, 2, 70, 40, 33, 17, 12, 7, 49, 0, &sdma},
      {"8-byte texels, a pitch 6 past whole texels", "gfx1201", 12, 0, 2, glRG32F, 3, 40, 40, 3, 5, 7, 6, 62, 0,
       &sdma},
      {"16-byte texels, a pitch 10 past whole texels", "gfx1201", 12, 0, 2, glRGBA32F, 4, 40, 40, 3, 5, 7, 6, 122, 0,
       &sdma},
      {"1-byte texels, a pitch past 16384 bytes", "gfx1100", 11, 0, 6, glR8, 0, 64, 48, 5, 3, 17, 3, 20001, 0, &sdma},
      {"16-byte texels, a pitch past 16384 texels", "gfx1201", 12, 0, 2, glRGBA32F, 4, 40, 40, 3, 5, 7, 2,
       16 * 16385 + 6, 0, &sdma},
      {"16-byte texels, a pitch 4 past whole texels", "gfx1100", 11, 0, 6, glRGBA32F, 4, 40, 40, 3, 5, 7, 6, 116, 0,
       &kernel},
      {"16-byte texels in a mode of 20 or more, an odd pitch from an odd byte", "gfx1100", 11, 0, 22, glRGBA32F, 4,
       40, 40, 3, 5, 7, 6, 117, 3, &kernel},
      {"8-byte texels in a mode of 20 or more, an odd pitch", "gfx90a", 9, 0, 25, glRG32F, 3, 70, 40, 9, 7, 12, 5,
       101, 0, &kernel},
  };
  for (const RowCopy& row : rows) copyBothWays(row);
}

// The descriptors of gfx10 and later give an image's width in 16 bits, and
// the stand-in driver makes images of any height; the SDMA engine's tiled
// copy addresses surfaces of at most 16384 x 16384 elements. A small copy of such an image
// (one row, or rows at an odd pitch) must still reach its texels.
TEST_F(TiledImageRows, ImagesPastTheEnginesReachMoveTheirTexels) {
  const RowCopy rows[] = {
      {"a wide image, one row past column 16384", "gfx1100", 11, 0, 10, glR8, 0, 20000, 300, 16500, 290, 3000, 1,
       3000, 0, &kernel},
      {"a wide image, a whole row", "gfx1100", 11, 0, 10, glR8, 0, 20000, 300, 0, 5, 20000, 1, 20000, 0, &kernel},
      {"a wide image, rows at an odd pitch in its second block row", "gfx1201", 12, 0, 3, glR8, 0, 20000, 300, 100,
       280, 50, 3, 51, 0, &kernel},
      {"a tall image, one row past row 16384", "gfx90a", 9, 0, 9, glR8, 0, 64, 16400, 5, 16390, 40, 1, 40, 0,
       &kernel},
      {"a tall image, rows at an odd pitch across row 16384", "gfx1100", 11, 0, 6, glRGBA8, 2, 64, 16400, 5, 16380, 9,
       7, 37, 0, &kernel},
      {"a wide image of 16-byte texels, rows at a pitch of no whole texel", "gfx1201", 12, 0, 2, glRGBA32F, 4, 16400,
       40, 16385, 20, 10, 3, 166, 0, &kernel},
      {"an image one column wider than the engine reaches, its first columns", "gfx1100", 11, 0, 10, glR8, 0, 16385,
       300, 0, 290, 30, 1, 30, 0, &kernel},
      {"the last rows and columns the engine reaches", "gfx1100", 11, 0, 10, glR8, 0, 16384, 300, 16000, 297, 384, 3,
       385, 0, &sdma},
  };
  for (const RowCopy& row : rows) copyBothWays(row);
}

/// A generation's swizzle modes as AMD's GPUs have them, a bit per mode.
struct GenerationModes {
  const char* arch;
  unsigned gfxMajor;
  /// The modes copied: 1 to this one.
  unsigned lastMode;
  /// Modes AMD has no layout for, at any texel size or for 16-byte texels:
  /// refused on every engine (tiled_image_refusal_test.cpp).
  std::uint32_t refused, refused16Byte;
  /// Modes the GPU does not have, which only the device library's kernels
  /// lay out: gfx9's variable-size modes, gfx11's z and r modes without a
  /// table of their own.
  std::uint32_t kernelsOnly;
};

constexpr std::uint32_t modeBits(std::initializer_list<unsigned> modes) {
  std::uint32_t bits = 0;
  for (unsigned mode : modes) bits |= 1u << mode;
  return bits;
}

constexpr bool hasMode(std::uint32_t bits, unsigned mode) { return (bits >> mode) & 1; }

// Every mode and texel size of gfx9 (on the GPUs whose small copies take the
// SDMA engine by default, and on gfx900, whose copies take it in this test,
// with a library of per-mode kernels), and gfx11's modes below 20: a few
// rows at an odd pitch, a shape the SDMA engine takes, copied both ways. The
// engine takes the modes the GPU has and the kernel the others, every byte
// where AMD's layout (the test's reference) puts it; a mode the reference
// has no layout for reads back as written. One copy after another, so that
// an engine stopped by one fails the next.
TEST_F(TiledImageRows, SmallCopiesOfEveryModeTakeAnEngineWithItsLayout) {
  constexpr std::uint32_t gfx9RModes = modeBits({3, 7, 11, 15, 19, 23, 27, 31});
  constexpr std::uint32_t gfx9VariableSize = modeBits({12, 13, 14, 15, 28, 29, 30, 31});
  const GenerationModes generations[] = {
      {"gfx90a", 9, 31, 0, gfx9RModes, gfx9VariableSize},
      {"gfx942", 9, 31, 0, gfx9RModes, gfx9VariableSize},
      {"gfx900", 9, 31, 0, gfx9RModes, gfx9VariableSize},
      {"gfx1100", 11, 19, modeBits({1, 3, 12, 13, 14, 15}), 0, modeBits({4, 7, 8, 11, 16, 19})},
  };
  const std::int32_t formats[5] = {glR8, glRG8, glRGBA8, glRG32F, glRGBA32F};
  for (const GenerationModes& generation : generations)
    for (unsigned mode = 1; mode <= generation.lastMode; ++mode)
      for (unsigned e = 0; e <= 4; ++e) {
        if (hasMode(generation.refused, mode) || (e == 4 && hasMode(generation.refused16Byte, mode))) continue;
        const bool kernelsOnly = hasMode(generation.kernelsOnly, mode);
        const std::string name = "mode " + std::to_string(mode) + ", " + std::to_string(1u << e) + "-byte texels";
        // 9 texels from column 60 and 5 rows from row 29, across the edges of
        // blocks up to 64 texels wide and 32 rows high.
        const RowCopy row{name.c_str(), generation.arch, generation.gfxMajor, 0, mode, formats[e], e, 160, 40,
                          60, 29, 9, 5, (std::uint64_t{9} << e) + 1, 0,
                          mode < 20 && !kernelsOnly ? &sdma : &kernel};
        if (referenceLayout(generation.gfxMajor, 0, defaultAddrConfig, mode, e).exists()) {
          copyBothWays(row);
        } else {
          EXPECT_TRUE(kernelsOnly) << name << " on " << generation.arch << ": the reference has no layout";
          writeAndReadBack(row);
        }
      }
}

} // namespace
} // namespace quorvane::test
