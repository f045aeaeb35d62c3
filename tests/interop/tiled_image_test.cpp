// Tiled GL images of the stand-in driver on gfx10.3, gfx11 and gfx12
// devices: the driver lays the texels out as AMD's swizzle patterns place
// them (the tests' reference reads the pattern data itself), and copies from
// and to the mapped CUDA array go through the device library's tiled copy,
// whose kernels (or, for small copies, the SDMA engine) must put every texel
// back where the driver expects it.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gl_interop_test_support.h"
#include "tiled_image_support.h"

// The count forms of the array copies are deprecated but still served.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace quorvane::test {
namespace {

struct TiledImage {
  const char* name;
  const char* arch;
  unsigned gfx;
  unsigned mode;
  std::int32_t format;
  unsigned log2ElementSize;
};

using TiledImageTest = StandinContextTest;

// Map, read the whole image, copy a rectangle at an odd place into device
// memory, change part of it with a fill kernel, copy it back, write one short
// row from the host, unmap: every texel of the driver's surface is where the
// pattern data puts it, holding what the copies left there.
TEST_F(TiledImageTest, MappedImagesRoundTripThroughTheTiledCopy) {
  const TiledImage cases[] = {
      {"gfx10.3, 64 KiB R mode with XOR bits", "gfx1030", 10, 27, glRGBA8, 2},
      {"gfx10.3, 4 KiB S mode with XOR bits, 1-byte texels", "gfx1030", 10, 21, glR8, 0},
      {"gfx11, 64 KiB D mode with XOR bits, 8-byte texels", "gfx1100", 11, 26, glRG32F, 3},
      {"gfx11, 64 KiB z/r table, 2-byte texels", "gfx1100", 11, 24, glRG8, 1},
      {"gfx12, 4 KiB blocks, 16-byte texels", "gfx1201", 12, 2, glRGBA32F, 4},
      {"gfx12, 64 KiB blocks", "gfx1201", 12, 3, glR32F, 2},
  };
  for (const TiledImage& c : cases) {
    SCOPED_TRACE(c.name);
    const int ordinal = deviceOrdinal(c.arch);
    ASSERT_GE(ordinal, 0);
    ASSERT_EQ(cudaSetDevice(ordinal), cudaSuccess);
    // The simulated GPU's tile configuration: 4 pipes, 1 packer.
    Surface surface{referenceLayout(c.gfx, c.mode, c.log2ElementSize, 2, 0, true), 0, 0};
    ASSERT_NE(surface.layout.blockBits, 0u);
    ASSERT_FALSE(surface.layout.thick);
    surface.width = (2u << surface.layout.widthBits) + 19;
    surface.height = (1u << surface.layout.heightBits) + 11;
    const std::uint64_t e = surface.elementBytes();

    const std::uint32_t texture =
        qvglCreateTexture(glTexture2D, c.format, surface.width, surface.height,
                          (surface.bytes() + surface.height - 1) / surface.height);
    auto* gl = static_cast<unsigned char*>(qvglData(texture));
    for (std::uint32_t y = 0; y < surface.height; ++y)
      for (std::uint32_t x = 0; x < surface.width; ++x)
        for (std::uint64_t k = 0; k < e; ++k) gl[surface.at(x, y) + k] = texelByte(x, y, k);
    const std::vector<std::uint32_t> metadata = tiledMetadata(c.gfx, c.mode, surface.width, surface.height);
    qvglSetMetadata(texture, metadata.data(), static_cast<std::uint32_t>(metadata.size()));
    cudaGraphicsResource_t resource = registerImage(texture);
    ASSERT_EQ(cudaGraphicsMapResources(1, &resource, 0), cudaSuccess);
    cudaArray_t array = nullptr;
    ASSERT_EQ(cudaGraphicsSubResourceGetMappedArray(&array, resource, 0, 0), cudaSuccess);

    EXPECT_EQ(wrongBytesRead(array, surface), 0u) << "texels read from the image";

    // A rectangle at an odd column and row, odd in width, through device
    // memory, half of it filled by a kernel on the way back.
    const std::uint32_t x0 = 3, y0 = 5, width = surface.width - 8, height = surface.height - 9;
    void* device = nullptr;
    std::size_t pitch = 0;
    ASSERT_EQ(cudaMallocPitch(&device, &pitch, width * e, height), cudaSuccess);
    ASSERT_EQ(cudaMemcpy2DFromArray(device, pitch, array, x0 * e, y0, width * e, height, cudaMemcpyDeviceToDevice),
              cudaSuccess);
    std::vector<unsigned char> rectangle(width * e * height);
    ASSERT_EQ(cudaMemcpy2D(rectangle.data(), width * e, device, pitch, width * e, height, cudaMemcpyDeviceToHost),
              cudaSuccess);
    std::uint64_t wrong = 0;
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x)
        for (std::uint64_t k = 0; k < e; ++k)
          wrong += rectangle[(y * width + x) * e + k] != texelByte(x + x0, y + y0, k);
    EXPECT_EQ(wrong, 0u) << "the rectangle read into device memory";
    const std::uint32_t filledWidth = width / 2, filledHeight = height / 2;
    ASSERT_EQ(cudaMemset2D(device, pitch, 0x5A, filledWidth * e, filledHeight), cudaSuccess);
    ASSERT_EQ(cudaMemcpy2DToArray(array, x0 * e, y0, device, pitch, width * e, height, cudaMemcpyDeviceToDevice),
              cudaSuccess);
    // One short row from the host.
    const std::uint32_t x1 = 7, y1 = surface.height - 2, shortWidth = 9;
    const std::vector<unsigned char> row(shortWidth * e, 0xC3);
    ASSERT_EQ(cudaMemcpy2DToArray(array, x1 * e, y1, row.data(), row.size(), row.size(), 1, cudaMemcpyHostToDevice),
              cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    ASSERT_EQ(cudaFree(device), cudaSuccess);
    ASSERT_EQ(cudaGraphicsUnmapResources(1, &resource, 0), cudaSuccess);

    wrong = 0;
    for (std::uint32_t y = 0; y < surface.height; ++y)
      for (std::uint32_t x = 0; x < surface.width; ++x) {
        const bool filled = x >= x0 && x < x0 + filledWidth && y >= y0 && y < y0 + filledHeight;
        const bool shortRow = y == y1 && x >= x1 && x < x1 + shortWidth;
        for (std::uint64_t k = 0; k < e; ++k) {
          const unsigned char expected = shortRow ? 0xC3 : filled ? 0x5A : texelByte(x, y, k);
          wrong += gl[surface.at(x, y) + k] != expected;
        }
      }
    EXPECT_EQ(wrong, 0u) << "texels of the driver's surface after the copies";
    EXPECT_EQ(cudaGraphicsUnregisterResource(resource), cudaSuccess);
    qvglDeleteObject(texture);
  }
}

// The other ways a copy reaches a mapped image take its layout too: a
// three-dimensional copy, a copy captured into a graph and a graph's copy
// node; a copy between two tiled images, a byte-addressed copy and a copy of
// part of a texel are refused rather than made as rows.
TEST_F(TiledImageTest, EveryCopyOfAMappedImageTakesItsLayout) {
  const int ordinal = deviceOrdinal("gfx1100");
  ASSERT_GE(ordinal, 0);
  ASSERT_EQ(cudaSetDevice(ordinal), cudaSuccess);
  Surface surface{referenceLayout(11, 26, 2, 2, 0, true), 200, 150};
  const std::uint64_t e = surface.elementBytes();
  auto makeImage = [&] {
    const std::uint32_t texture = qvglCreateTexture(glTexture2D, glR32F, surface.width, surface.height,
                                                    (surface.bytes() + surface.height - 1) / surface.height);
    auto* gl = static_cast<unsigned char*>(qvglData(texture));
    for (std::uint32_t y = 0; y < surface.height; ++y)
      for (std::uint32_t x = 0; x < surface.width; ++x)
        for (std::uint64_t k = 0; k < e; ++k) gl[surface.at(x, y) + k] = texelByte(x, y, k);
    const std::vector<std::uint32_t> metadata = tiledMetadata(11, 26, surface.width, surface.height);
    qvglSetMetadata(texture, metadata.data(), static_cast<std::uint32_t>(metadata.size()));
    return texture;
  };
  const std::uint32_t textures[2] = {makeImage(), makeImage()};
  cudaGraphicsResource_t resources[2] = {registerImage(textures[0]), registerImage(textures[1])};
  ASSERT_EQ(cudaGraphicsMapResources(2, resources, 0), cudaSuccess);
  cudaArray_t arrays[2] = {};
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(cudaGraphicsSubResourceGetMappedArray(&arrays[i], resources[i], 0, 0), cudaSuccess);

  constexpr std::uint32_t x0 = 11, y0 = 130, width = 37, height = 17;
  auto expectBox = [&](const std::vector<unsigned char>& box, const char* what) {
    std::uint64_t wrong = 0;
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x)
        for (std::uint64_t k = 0; k < e; ++k) wrong += box[(y * width + x) * e + k] != texelByte(x + x0, y + y0, k);
    EXPECT_EQ(wrong, 0u) << what;
  };
  std::vector<unsigned char> box(width * height * e);
  cudaMemcpy3DParms three{};
  three.srcArray = arrays[0];
  three.srcPos = {x0, y0, 0};
  three.dstPtr = make_cudaPitchedPtr(box.data(), width * e, width, height);
  three.extent = {width, height, 1};
  three.kind = cudaMemcpyDeviceToHost;
  ASSERT_EQ(cudaMemcpy3D(&three), cudaSuccess);
  expectBox(box, "a three-dimensional copy");

  // A run of texels from the middle of a row on through the next two, as the
  // count forms of the array copies take it, read and written.
  {
    constexpr std::uint64_t start = 5;
    const std::uint64_t count = (2 * surface.width + 9) * e;
    std::vector<unsigned char> run(count);
    ASSERT_EQ(cudaMemcpyFromArray(run.data(), arrays[0], start * e, y0, count, cudaMemcpyDeviceToHost), cudaSuccess);
    std::uint64_t wrong = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t texel = start + i / e;
      wrong += run[i] != texelByte(texel % surface.width, y0 + texel / surface.width, i % e);
    }
    EXPECT_EQ(wrong, 0u) << "a run of texels read over three rows";
    std::fill(run.begin(), run.end(), 0x77);
    ASSERT_EQ(cudaMemcpyToArray(arrays[1], start * e, y0, run.data(), count, cudaMemcpyHostToDevice), cudaSuccess);
    const std::uint64_t rowBytes = surface.width * e;
    std::vector<unsigned char> rows(3 * rowBytes);
    ASSERT_EQ(cudaMemcpy2DFromArray(rows.data(), rowBytes, arrays[1], 0, y0, rowBytes, 3, cudaMemcpyDeviceToHost),
              cudaSuccess);
    wrong = 0;
    for (std::uint64_t i = 0; i < rows.size(); ++i) {
      const std::uint64_t texel = i / e;
      const bool written = i >= start * e && i < start * e + count;
      wrong += rows[i] != (written ? 0x77 : texelByte(texel % surface.width, y0 + texel / surface.width, i % e));
    }
    EXPECT_EQ(wrong, 0u) << "a run of texels written over three rows";
    expectFailure(
        [&] { return cudaMemcpyToArray(arrays[1], start * e, y0, run.data(), count - 1, cudaMemcpyHostToDevice); },
        1, "A copy of a tiled array moves whole elements");
    expectFailure(
        [&] { return cudaMemcpyArrayToArray(arrays[1], 0, 0, arrays[0], 0, 0, 64, cudaMemcpyDeviceToDevice); }, 801,
        "A copy between two tiled arrays is not supported");
  }

  void* device = nullptr;
  ASSERT_EQ(cudaMalloc(&device, box.size()), cudaSuccess);
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  cudaGraph_t graph = nullptr;
  ASSERT_EQ(cudaStreamBeginCapture(stream, cudaStreamCaptureModeGlobal), cudaSuccess);
  ASSERT_EQ(cudaMemcpy2DFromArrayAsync(device, width * e, arrays[0], x0 * e, y0, width * e, height,
                                       cudaMemcpyDeviceToDevice, stream),
            cudaSuccess);
  ASSERT_EQ(cudaStreamEndCapture(stream, &graph), cudaSuccess);
  cudaGraphExec_t exec = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
  ASSERT_EQ(cudaGraphLaunch(exec, stream), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  std::fill(box.begin(), box.end(), 0);
  ASSERT_EQ(cudaMemcpy(box.data(), device, box.size(), cudaMemcpyDeviceToHost), cudaSuccess);
  expectBox(box, "a captured copy");

  // The same box through a copy node added to a graph.
  cudaGraph_t built = nullptr;
  ASSERT_EQ(cudaGraphCreate(&built, 0), cudaSuccess);
  cudaMemcpy3DParms node{};
  node.srcArray = arrays[0];
  node.srcPos = {x0, y0, 0};
  node.dstPtr = make_cudaPitchedPtr(device, width * e, width, height);
  node.extent = {width, height, 1};
  node.kind = cudaMemcpyDeviceToDevice;
  cudaGraphNode_t copyNode = nullptr;
  ASSERT_EQ(cudaGraphAddMemcpyNode(&copyNode, built, nullptr, 0, &node), cudaSuccess);
  cudaGraphExec_t builtExec = nullptr;
  ASSERT_EQ(cudaMemset(device, 0, box.size()), cudaSuccess);
  ASSERT_EQ(cudaGraphInstantiate(&builtExec, built, 0), cudaSuccess);
  ASSERT_EQ(cudaGraphLaunch(builtExec, stream), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(box.data(), device, box.size(), cudaMemcpyDeviceToHost), cudaSuccess);
  expectBox(box, "a graph's copy node");
  EXPECT_EQ(cudaGraphExecDestroy(builtExec), cudaSuccess);
  EXPECT_EQ(cudaGraphDestroy(built), cudaSuccess);

  expectFailure(
      [&] { return cudaMemcpy2DArrayToArray(arrays[1], 0, 0, arrays[0], 0, 0, 16, 4, cudaMemcpyDeviceToDevice); },
      801, "A copy between two tiled arrays is not supported");
  expectFailure([&] { return cuMemcpyAtoH(box.data(), reinterpret_cast<CUarray>(arrays[0]), 0, 64); }, 801,
                "A byte-addressed copy of a tiled array is not supported");
  expectFailure(
      [&] { return cudaMemcpy2DFromArray(box.data(), 16, arrays[0], 2, 0, 16, 1, cudaMemcpyDeviceToHost); }, 1,
      "A copy of a tiled array moves whole elements");

  EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
  EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  EXPECT_EQ(cudaFree(device), cudaSuccess);
  ASSERT_EQ(cudaGraphicsUnmapResources(2, resources, 0), cudaSuccess);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(cudaGraphicsUnregisterResource(resources[i]), cudaSuccess);
    qvglDeleteObject(textures[i]);
  }
}

} // namespace
} // namespace quorvane::test
