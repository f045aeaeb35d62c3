// Linear GL images of the stand-in driver on each GPU generation: the
// mapped CUDA array must step from row to row as the driver laid the rows
// out. Generation 9 descriptors always record the pitch; from gfx10 on an
// image without a pitch of its own has its rows padded to the row
// alignment (256 bytes, 128 on gfx12), and from gfx10.3 on the descriptor
// may record a pitch, up to 15 bits (16 on gfx12) of it.
#include <cstring>
#include <vector>

#include "gl_interop_test_support.h"
#include "tiled_image_support.h"

namespace quorvane::test {
namespace {

struct LinearImage {
  const char* name;
  const char* arch;
  unsigned gfx;
  std::int32_t format;
  std::uint32_t texelBytes, width, height;
  /// The descriptor's pitch field (texels minus one), 0 for none.
  std::uint32_t pitchField;
  /// Where the driver put each row.
  std::uint64_t pitchBytes;
};

/// The metadata of a linear 2D surface: width and height fields where the
/// generation keeps them, and the pitch field in descriptor word 4.
std::vector<std::uint32_t> linearImageMetadata(const LinearImage& c) {
  std::vector<std::uint32_t> words = tiledMetadata(c.gfx, 0, c.width, c.height);
  words[6] = c.gfx == 9 ? c.pitchField << 13 : c.pitchField;
  return words;
}

unsigned char texel(std::uint64_t x, std::uint32_t y) { return static_cast<unsigned char>(x * 5 + y * 11 + 1); }

using LinearImageTest = StandinContextTest;

TEST_F(LinearImageTest, RowsLieWhereTheGenerationPutsThem) {
  const LinearImage cases[] = {
      {"gfx9 records its pitch, here the row itself", "gfx90a", 9, glR32F, 4, 10, 5, 9, 40},
      {"gfx10.1 pads rows to 256 bytes", "gfx1010", 10, glRGBA8, 4, 10, 5, 0, 256},
      {"gfx10.3 without a pitch pads rows to 256 bytes", "gfx1030", 10, glR32F, 4, 70, 4, 0, 512},
      {"gfx10.3 with a pitch of its own", "gfx1030", 10, glR8, 1, 300, 4, 767, 768},
      {"gfx11 with a pitch that needs the PITCH_MSB bits", "gfx1100", 11, glR8, 1, 10000, 3, 10239, 10240},
      {"gfx12 pads rows to 128 bytes", "gfx1201", 12, glRG8, 2, 33, 6, 0, 128},
  };
  for (const LinearImage& c : cases) {
    SCOPED_TRACE(c.name);
    const int ordinal = deviceOrdinal(c.arch);
    ASSERT_GE(ordinal, 0);
    ASSERT_EQ(cudaSetDevice(ordinal), cudaSuccess);
    const std::uint64_t rowBytes = std::uint64_t{c.width} * c.texelBytes;
    const std::uint32_t texture = qvglCreateTexture(glTexture2D, c.format, c.width, c.height, c.pitchBytes);
    auto* gl = static_cast<unsigned char*>(qvglData(texture));
    std::memset(gl, 0xEE, c.pitchBytes * c.height);
    for (std::uint32_t y = 0; y < c.height; ++y)
      for (std::uint64_t x = 0; x < rowBytes; ++x) gl[y * c.pitchBytes + x] = texel(x, y);
    const std::vector<std::uint32_t> metadata = linearImageMetadata(c);
    qvglSetMetadata(texture, metadata.data(), static_cast<std::uint32_t>(metadata.size()));
    cudaGraphicsResource_t resource = registerImage(texture);
    ASSERT_EQ(cudaGraphicsMapResources(1, &resource, 0), cudaSuccess);
    std::size_t size = 0;
    ASSERT_EQ(cudaGraphicsResourceGetMappedPointer(nullptr, &size, resource), cudaSuccess);
    EXPECT_EQ(size, c.pitchBytes * c.height);
    cudaArray_t array = nullptr;
    ASSERT_EQ(cudaGraphicsSubResourceGetMappedArray(&array, resource, 0, 0), cudaSuccess);

    std::vector<unsigned char> image(rowBytes * c.height);
    ASSERT_EQ(cudaMemcpy2DFromArray(image.data(), rowBytes, array, 0, 0, rowBytes, c.height, cudaMemcpyDeviceToHost),
              cudaSuccess);
    std::uint64_t wrong = 0;
    for (std::uint32_t y = 0; y < c.height; ++y)
      for (std::uint64_t x = 0; x < rowBytes; ++x) wrong += image[y * rowBytes + x] != texel(x, y);
    EXPECT_EQ(wrong, 0u) << "bytes read from the image";

    // The last row written from the host lands on the driver's last row and
    // nowhere else.
    const std::vector<unsigned char> row(rowBytes, 0xA5);
    ASSERT_EQ(cudaMemcpy2DToArray(array, 0, c.height - 1, row.data(), rowBytes, rowBytes, 1, cudaMemcpyHostToDevice),
              cudaSuccess);
    ASSERT_EQ(cudaGraphicsUnmapResources(1, &resource, 0), cudaSuccess);
    wrong = 0;
    for (std::uint32_t y = 0; y < c.height; ++y)
      for (std::uint64_t x = 0; x < c.pitchBytes; ++x) {
        const unsigned char expected = x >= rowBytes ? 0xEE : y + 1 == c.height ? 0xA5 : texel(x, y);
        wrong += gl[y * c.pitchBytes + x] != expected;
      }
    EXPECT_EQ(wrong, 0u) << "bytes of the driver's surface after the write";
    EXPECT_EQ(cudaGraphicsUnregisterResource(resource), cudaSuccess);
    qvglDeleteObject(texture);
  }
}

} // namespace
} // namespace quorvane::test
