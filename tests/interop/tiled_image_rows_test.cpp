// Rectangles of a tiled GL image copied to and from linear memory whose rows
// lie at any pitch CUDA accepts, and rectangles of images wider or taller than
// the SDMA engine's tiled copy can address: on gfx9, gfx11 and gfx12, both
// ways, every byte of the linear buffer and of the image's buffer (texels and
// the bytes between them) compared with what AMD's layout, read by the test's
// reference, says the copy must leave there.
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
    cudaGraphicsResource_t resource = registerImage(texture);
    ASSERT_EQ(cudaGraphicsMapResources(1, &resource, 0), cudaSuccess);
    cudaArray_t array = nullptr;
    ASSERT_EQ(cudaGraphicsSubResourceGetMappedArray(&array, resource, 0, 0), cudaSuccess);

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

    const std::vector<QvsimLogEntry> log = engineLog();
    EXPECT_NE(packetsOf(log, row.engine->engine, row.engine->opcode), 0u) << "on " << row.engine->name;
    const Engine& other = row.engine == &sdma ? kernel : sdma;
    EXPECT_EQ(packetsOf(log, other.engine, other.opcode), 0u) << "not on " << other.name;

    EXPECT_EQ(cudaFree(linear), cudaSuccess);
    EXPECT_EQ(cudaGraphicsUnmapResources(1, &resource, 0), cudaSuccess);
    EXPECT_EQ(cudaGraphicsUnregisterResource(resource), cudaSuccess);
    qvglDeleteObject(texture);
  }
};

// Rows of a small rectangle whose pitch (or first row) is not a multiple of
// 4 take the SDMA engine (modes below 20), whose tiled copy counts its
// linear pitch in elements: a pitch that is no whole number of elements, or
// more of them than the packet holds, must still put each row where it lies.
// The kernel, which takes the other modes and aligned rows, must take rows
// on no element boundary as well.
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

} // namespace
} // namespace quorvane::test
