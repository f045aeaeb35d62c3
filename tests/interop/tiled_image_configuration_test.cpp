// Mapped GL images on GPUs of each tiled-copy build (gfx900: per mode, built
// for one tile configuration; gfx1101 and gfx1031: generic; gfx1100 and
// gfx1030: per mode; gfx1201: gfx12) at the tile configurations real GPUs
// report, not only the simulator's default: the driver lays each image out
// as AMD's layout for the device's GB_ADDR_CONFIG places it (the test's
// reference), and copies in both directions must move every texel, and
// nothing else, where that layout puts it.
#include <cstring>
#include <string>
#include <vector>

#include "gl_interop_test_support.h"
#include "tiled_image_support.h"

namespace quorvane::test {
namespace {

/// GB_ADDR_CONFIG words the simulated GPUs report (QVSIM_TOPOLOGY of the
/// test): NUM_PIPES (log2) in bits 0-2, NUM_PKRS (log2, gfx10 and later) in
/// bits 8-10; gfx9 takes bits 8-10 as its bank interleave.
struct Configuration {
  const char* name;
  std::uint32_t word;
  int pipes, packers;
};
constexpr Configuration configurations[] = {
    {"4 pipes, 1 packer (the default)", defaultAddrConfig, 2, 0},
    {"8 pipes", eightPipes, 3, 0},
    {"16 pipes, 4 packers", sixteenPipesFourPackers, 4, 2},
};

struct ImageRow {
  const char* name;
  const char* arch;
  unsigned gfxMajor, gfxMinor;
  unsigned mode;
  std::int32_t format;
  unsigned e;
  /// 0: two blocks and a bit wide, one block and a bit high.
  std::uint32_t width = 0, height = 0;
};

/// Byte k of texel (x, y) as the copies write it.
unsigned char newByte(std::uint32_t x, std::uint32_t y, std::uint64_t k) {
  return static_cast<unsigned char>(x * 5 + y * 11 + k * 7 + 0x40);
}

class TiledImageConfigurationTest : public StandinContextTest {
protected:
  /// Maps the texture; its array.
  cudaArray_t map(cudaGraphicsResource_t& resource, std::uint32_t texture) {
    resource = registerImage(texture);
    cudaArray_t array = nullptr;
    EXPECT_EQ(cudaGraphicsMapResources(1, &resource, 0), cudaSuccess);
    EXPECT_EQ(cudaGraphicsSubResourceGetMappedArray(&array, resource, 0, 0), cudaSuccess);
    return array;
  }

  /// Reads the whole image, writes a rectangle at an odd place from device
  /// memory and one short row from the host, and checks every byte of the
  /// buffer.
  void copyBothWays(const ImageRow& row, const Configuration& configuration) {
    SCOPED_TRACE(std::string(row.name) + ", " + row.arch + ", " + configuration.name);
    const int ordinal = deviceOrdinal(row.arch, configuration.pipes, configuration.packers);
    ASSERT_GE(ordinal, 0);
    ASSERT_EQ(cudaSetDevice(ordinal), cudaSuccess);
    Surface surface{referenceLayout(row.gfxMajor, row.gfxMinor, configuration.word, row.mode, row.e), row.width,
                    row.height};
    ASSERT_TRUE(surface.layout.exists());
    if (!surface.width) surface.width = (2u << surface.layout.widthBits) + 19;
    if (!surface.height) surface.height = (1u << surface.layout.heightBits) + 11;
    const std::uint64_t e = surface.elementBytes();
    // One block of slack past the layout's bytes, which must stay as it is.
    const std::uint64_t bufferBytes = surface.bytes() + (std::uint64_t{1} << surface.layout.blockBits);
    const std::uint32_t texture = makeTiledTexture(row.format, row.gfxMajor, row.mode, surface, bufferBytes);
    const auto* gl = static_cast<const unsigned char*>(qvglData(texture));
    cudaGraphicsResource_t resource = nullptr;
    const cudaArray_t array = map(resource, texture);
    ASSERT_NE(array, nullptr);

    EXPECT_EQ(wrongBytesRead(array, surface), 0u) << "bytes read wrong from the image";

    const std::uint32_t x0 = 3, y0 = 5, width = surface.width - 8, height = surface.height - 9;
    std::vector<unsigned char> rectangle(width * e * height);
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x)
        for (std::uint64_t k = 0; k < e; ++k) rectangle[(y * width + x) * e + k] = newByte(x + x0, y + y0, k);
    void* device = nullptr;
    ASSERT_EQ(cudaMalloc(&device, rectangle.size()), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(device, rectangle.data(), rectangle.size(), cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpy2DToArray(array, x0 * e, y0, device, width * e, width * e, height,
                                  cudaMemcpyDeviceToDevice),
              cudaSuccess);
    const std::uint32_t x1 = 2, y1 = surface.height - 2, shortWidth = 9;
    std::vector<unsigned char> shortRow(shortWidth * e);
    for (std::uint32_t x = 0; x < shortWidth; ++x)
      for (std::uint64_t k = 0; k < e; ++k) shortRow[x * e + k] = newByte(x + x1, y1, k);
    ASSERT_EQ(cudaMemcpy2DToArray(array, x1 * e, y1, shortRow.data(), shortRow.size(), shortRow.size(), 1,
                                  cudaMemcpyHostToDevice),
              cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    ASSERT_EQ(cudaFree(device), cudaSuccess);

    // Every byte of the buffer: the texels as the copies left them, the
    // rest as the driver wrote it.
    std::vector<unsigned char> texel(bufferBytes);
    std::uint64_t wrong = 0;
    for (std::uint32_t y = 0; y < surface.height; ++y)
      for (std::uint32_t x = 0; x < surface.width; ++x) {
        const bool written = (x >= x0 && x < x0 + width && y >= y0 && y < y0 + height) ||
                             (y == y1 && x >= x1 && x < x1 + shortWidth);
        const std::uint64_t at = surface.at(x, y);
        for (std::uint64_t k = 0; k < e; ++k) {
          texel[at + k] = 1;
          wrong += gl[at + k] != (written ? newByte(x, y, k) : texelByte(x, y, k));
        }
      }
    std::uint64_t outside = 0;
    for (std::uint64_t i = 0; i < bufferBytes; ++i) outside += !texel[i] && gl[i] != fillerByte(i);
    EXPECT_EQ(wrong, 0u) << "texels of the driver's surface wrong after the writes";
    EXPECT_EQ(outside, 0u) << "bytes changed outside the texels";
    unmap(resource, texture);
  }

  void unmap(cudaGraphicsResource_t resource, std::uint32_t texture) {
    EXPECT_EQ(cudaGraphicsUnmapResources(1, &resource, 0), cudaSuccess);
    EXPECT_EQ(cudaGraphicsUnregisterResource(resource), cudaSuccess);
    qvglDeleteObject(texture);
  }
};

// Read the whole image, write a rectangle at an odd place from device memory
// and one short row from the host: each texel read is the driver's, each
// written lands where the layout puts it, and no other byte of the buffer
// (the blocks' unused bytes, the buffer past them) changes.
TEST_F(TiledImageConfigurationTest, CopiesFollowTheDevicesTileConfiguration) {
  const ImageRow rows[] = {
      {"group A, 64 KiB S mode with XOR bits", "gfx900", 9, 0, 25, glRGBA8, 2},
      {"group A, 4 KiB D mode with XOR bits, 2-byte texels", "gfx900", 9, 0, 22, glRG8, 1},
      {"group A, 64 KiB S mode, 1-byte texels", "gfx900", 9, 0, 9, glR8, 0},
      {"group B, 64 KiB D mode with XOR bits", "gfx1101", 11, 0, 26, glRGBA8, 2},
      {"group B, 64 KiB D_T mode", "gfx1101", 11, 0, 18, glRGBA8, 2},
      {"group B, a 3D table: 4 KiB S mode with XOR bits, 1-byte texels", "gfx1101", 11, 0, 21, glR8, 0},
      {"group B, a 3D table: 64 KiB S mode with XOR bits", "gfx1101", 11, 0, 25, glRGBA8, 2},
      {"group B, a 3D table: 64 KiB S_T mode, 8-byte texels", "gfx1101", 11, 0, 17, glRG32F, 3},
      {"group B, a tall narrow image", "gfx1101", 11, 0, 21, glR8, 0, 16, 1024},
      {"group B on gfx10.3, variable-size Z mode, 8-byte texels", "gfx1031", 10, 3, 28, glRG32F, 3},
      {"group B on gfx10.3, variable-size R mode, 2-byte texels", "gfx1031", 10, 3, 31, glRG8, 1},
      {"group C, 64 KiB D mode with XOR bits", "gfx1100", 11, 0, 26, glRGBA8, 2},
      {"group C, a 3D table: 4 KiB S mode with XOR bits, 1-byte texels", "gfx1100", 11, 0, 21, glR8, 0},
      {"group C, a 3D table: 256 KiB S mode with XOR bits, 8-byte texels", "gfx1100", 11, 0, 29, glRG32F, 3},
      {"group C on gfx10.3, variable-size Z mode", "gfx1030", 10, 3, 28, glRGBA8, 2},
      {"group C on gfx10.3, variable-size R mode, 1-byte texels", "gfx1030", 10, 3, 31, glR8, 0},
      {"group D, 4 KiB blocks, 16-byte texels", "gfx1201", 12, 0, 2, glRGBA32F, 4},
      {"group D, 3D 64 KiB blocks, 2-byte texels", "gfx1201", 12, 0, 6, glRG8, 1},
  };
  for (const Configuration& configuration : configurations)
    for (const ImageRow& row : rows) copyBothWays(row, configuration);
}

// gfx10.3's variable-size modes have blocks of 16 KiB per pipe: at 2, 8 and
// 32 pipes their bit count is odd, and AMD's block is then taller than wide
// (the height takes the extra bit). Images of 1-, 4- and 16-byte texels in
// both modes on both gfx10.3 builds (generic and per mode) are read and
// written where that block puts them, with every byte outside the texels
// kept. The 1-byte images pass a block of 32 pipes (512 x 1024 texels) in
// both directions.
TEST_F(TiledImageConfigurationTest, VariableSizeBlocksWithAnOddBitCount) {
  constexpr Configuration oddBlockBits[] = {
      {"2 pipes", twoPipes, 1, 0},
      {"8 pipes", eightPipes, 3, 0},
      {"32 pipes, 8 packers", thirtyTwoPipesEightPackers, 5, 3},
  };
  const ImageRow rows[] = {
      {"group B, Z mode, 1-byte texels, 601 x 1027", "gfx1031", 10, 3, 28, glR8, 0, 601, 1027},
      {"group B, Z mode, 4-byte texels", "gfx1031", 10, 3, 28, glRGBA8, 2, 300, 300},
      {"group B, Z mode, 16-byte texels", "gfx1031", 10, 3, 28, glRGBA32F, 4, 300, 300},
      {"group B, R mode, 1-byte texels, 601 x 1027", "gfx1031", 10, 3, 31, glR8, 0, 601, 1027},
      {"group B, R mode, 1-byte texels, 300 x 300", "gfx1031", 10, 3, 31, glR8, 0, 300, 300},
      {"group B, R mode, 4-byte texels", "gfx1031", 10, 3, 31, glRGBA8, 2, 300, 300},
      {"group B, R mode, 16-byte texels", "gfx1031", 10, 3, 31, glRGBA32F, 4, 300, 300},
      {"group C, Z mode, 1-byte texels, 601 x 1027", "gfx1030", 10, 3, 28, glR8, 0, 601, 1027},
      {"group C, Z mode, 4-byte texels", "gfx1030", 10, 3, 28, glRGBA8, 2, 300, 300},
      {"group C, Z mode, 16-byte texels", "gfx1030", 10, 3, 28, glRGBA32F, 4, 300, 300},
      {"group C, R mode, 1-byte texels, 601 x 1027", "gfx1030", 10, 3, 31, glR8, 0, 601, 1027},
      {"group C, R mode, 4-byte texels", "gfx1030", 10, 3, 31, glRGBA8, 2, 300, 300},
      {"group C, R mode, 16-byte texels, 301 x 299", "gfx1030", 10, 3, 31, glRGBA32F, 4, 301, 299},
  };
  for (const Configuration& configuration : oddBlockBits)
    for (const ImageRow& row : rows) copyBothWays(row, configuration);
}

} // namespace
} // namespace quorvane::test
