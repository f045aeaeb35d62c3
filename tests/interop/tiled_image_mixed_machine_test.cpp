// Mapped GL images on machines with GPUs of two architectures, whose two
// device libraries are both loaded: each GPU's copies must run its own
// library's kernels and place every texel where AMD's layout for that GPU
// puts it (the test's reference). CMake runs this program once per machine
// of each pairing the tiled-copy builds distinguish, and on pairs built
// alike (gfx900 with gfx906, gfx906 with gfx909, gfx1030 with gfx1036,
// gfx1200 with gfx1201), whose libraries embed kernels of identical code.
// Each architecture appears at the simulated GPU's default tile
// configuration, where the per-mode libraries take their per-mode kernels,
// and at 8 pipes, where they take their generic ones for XOR modes.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "gl_interop_test_support.h"
#include "tiled_image_support.h"

namespace quorvane::test {
namespace {

struct MachineTileConfiguration {
  const char* name;
  std::uint32_t word;
  int pipes;
};
constexpr MachineTileConfiguration machineTileConfigurations[] = {
    {"default tile configuration", defaultAddrConfig, 2},
    {"8 pipes", eightPipes, 3},
};

/// An image for the GPUs whose agent names start with `generation`.
struct GenerationImage {
  const char* name;
  const char* generation;
  unsigned gfxMajor, gfxMinor;
  unsigned mode;
  std::int32_t format;
  unsigned e;
};

/// Byte k of texel (x, y) as the write puts it.
unsigned char rewrittenByte(std::uint32_t x, std::uint32_t y, std::uint64_t k) {
  return static_cast<unsigned char>(x * 3 + y * 17 + k * 5 + 0x21);
}

/// What the buffer holds outside the texels.
unsigned char unusedByte(std::uint64_t offset) { return static_cast<unsigned char>(offset * 89 + 3); }

class TiledImageMixedMachineTest : public StandinContextTest {
protected:
  /// Reads the whole image, then writes it anew from device memory: each
  /// texel read is the driver's, each written lands where the layout puts
  /// it, and no other byte of the buffer (the blocks' unused bytes, one block
  /// past them) changes.
  void readAndWrite(const GenerationImage& image, const MachineTileConfiguration& configuration, int ordinal) {
    ASSERT_EQ(cudaSetDevice(ordinal), cudaSuccess);
    Surface surface{referenceLayout(image.gfxMajor, image.gfxMinor, configuration.word, image.mode, image.e), 0, 0};
    ASSERT_TRUE(surface.layout.exists());
    // Two blocks and a bit wide, one block and a bit high; rows of a whole
    // number of 4-byte words, so that the copies take kernels rather than
    // the SDMA engine.
    surface.width = (2u << surface.layout.widthBits) + 20;
    surface.height = (1u << surface.layout.heightBits) + 11;
    const std::uint64_t e = surface.elementBytes(), rowBytes = surface.width * e;
    const std::uint64_t bufferBytes = surface.bytes() + (std::uint64_t{1} << surface.layout.blockBits);
    const std::uint64_t pitch = (bufferBytes + surface.height - 1) / surface.height;
    const std::uint32_t texture = qvglCreateTexture(glTexture2D, image.format, surface.width, surface.height, pitch);
    auto* gl = static_cast<unsigned char*>(qvglData(texture));
    std::vector<unsigned char> texel(pitch * surface.height);
    for (std::uint64_t i = 0; i < texel.size(); ++i) gl[i] = unusedByte(i);
    for (std::uint32_t y = 0; y < surface.height; ++y)
      for (std::uint32_t x = 0; x < surface.width; ++x) {
        const std::uint64_t at = surface.at(x, y);
        for (std::uint64_t k = 0; k < e; ++k) {
          gl[at + k] = texelByte(x, y, k);
          texel[at + k] = 1;
        }
      }
    const std::vector<std::uint32_t> metadata =
        tiledMetadata(image.gfxMajor, image.mode, surface.width, surface.height);
    qvglSetMetadata(texture, metadata.data(), static_cast<std::uint32_t>(metadata.size()));
    cudaGraphicsResource_t resource = registerImage(texture);
    ASSERT_EQ(cudaGraphicsMapResources(1, &resource, 0), cudaSuccess);
    cudaArray_t array = nullptr;
    ASSERT_EQ(cudaGraphicsSubResourceGetMappedArray(&array, resource, 0, 0), cudaSuccess);

    EXPECT_EQ(wrongBytesRead(array, surface), 0u) << "bytes read wrong from the image";

    std::vector<unsigned char> rewritten(rowBytes * surface.height);
    for (std::uint32_t y = 0; y < surface.height; ++y)
      for (std::uint32_t x = 0; x < surface.width; ++x)
        for (std::uint64_t k = 0; k < e; ++k) rewritten[y * rowBytes + x * e + k] = rewrittenByte(x, y, k);
    void* device = nullptr;
    ASSERT_EQ(cudaMalloc(&device, rewritten.size()), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(device, rewritten.data(), rewritten.size(), cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpy2DToArray(array, 0, 0, device, rowBytes, rowBytes, surface.height, cudaMemcpyDeviceToDevice),
              cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    ASSERT_EQ(cudaFree(device), cudaSuccess);

    std::uint64_t wrong = 0, changed = 0;
    for (std::uint32_t y = 0; y < surface.height; ++y)
      for (std::uint32_t x = 0; x < surface.width; ++x) {
        const std::uint64_t at = surface.at(x, y);
        for (std::uint64_t k = 0; k < e; ++k) wrong += gl[at + k] != rewrittenByte(x, y, k);
      }
    for (std::uint64_t i = 0; i < texel.size(); ++i) changed += !texel[i] && gl[i] != unusedByte(i);
    EXPECT_EQ(wrong, 0u) << "texels of the driver's surface wrong after the write";
    EXPECT_EQ(changed, 0u) << "bytes changed outside the texels";
    EXPECT_EQ(cudaGraphicsUnmapResources(1, &resource, 0), cudaSuccess);
    EXPECT_EQ(cudaGraphicsUnregisterResource(resource), cudaSuccess);
    qvglDeleteObject(texture);
  }
};

// Every GPU of the machine, at each tile configuration, copies images of its
// generation both ways; per generation a mode the per-mode libraries have a
// kernel for (gfx9's 64 KiB D mode with 2-byte texels among them) and, on
// gfx10.3 and gfx11, one they leave to the generic kernel.
TEST_F(TiledImageMixedMachineTest, EachGpuCopiesByItsOwnLibrary) {
  const GenerationImage images[] = {
      {"gfx9, 64 KiB D mode, 2-byte texels", "gfx9", 9, 0, 10, glRG8, 1},
      {"gfx9, 64 KiB S mode with XOR bits", "gfx9", 9, 0, 25, glRGBA8, 2},
      {"gfx10.3, 64 KiB R mode with XOR bits", "gfx103", 10, 3, 27, glRGBA8, 2},
      {"gfx10.3, 64 KiB S mode, no per-mode kernel", "gfx103", 10, 3, 9, glRG8, 1},
      {"gfx11, 64 KiB D mode with XOR bits, 8-byte texels", "gfx11", 11, 0, 26, glRG32F, 3},
      {"gfx11, 4 KiB D mode, no per-mode kernel", "gfx11", 11, 0, 6, glRG8, 1},
      {"gfx12, 4 KiB blocks, 16-byte texels", "gfx12", 12, 0, 2, glRGBA32F, 4},
      {"gfx12, 3D 64 KiB blocks, 2-byte texels", "gfx12", 12, 0, 6, glRG8, 1},
  };
  std::set<std::string> architectures;
  for (const auto& device : LibraryContext::get(false)->devices) architectures.insert(device->agentName);
  ASSERT_EQ(architectures.size(), 2u) << "a machine with GPUs of two architectures";
  for (const std::string& arch : architectures) {
    unsigned copied = 0;
    for (const MachineTileConfiguration& configuration : machineTileConfigurations) {
      const int ordinal = deviceOrdinal(arch, configuration.pipes);
      ASSERT_GE(ordinal, 0) << arch << " at " << configuration.name;
      for (const GenerationImage& image : images) {
        if (arch.rfind(image.generation, 0) != 0) continue;
        SCOPED_TRACE(std::string(image.name) + ", " + arch + ", " + configuration.name);
        readAndWrite(image, configuration, ordinal);
        ++copied;
      }
    }
    EXPECT_GT(copied, 0u) << "images for " << arch;
  }
}

} // namespace
} // namespace quorvane::test
