// GL images of the stand-in driver: registration reads their size and
// format, and a mapping describes the surface by a CUDA array whose rows lie
// as the driver laid them out.
#include <cstring>
#include <vector>

#include "gl_interop_test_support.h"

namespace quorvane::test {
namespace {

class GraphicsImageTest : public StandinContextTest {};

// Each case makes a 16 x 16 texture with a 64-byte pitch and expects registration to fail with
// 801, naming the format in decimal (0x8D7C is 36220), and to leave resource null.
TEST_F(GraphicsImageTest, UnsupportedFormatsAreRefusedAtRegistration) {
  struct Case {
    std::int32_t format;
    const char* text;
  };
  for (const Case& c : {Case{glR16, "Unsupported GL internal format for interop: 33322"},
                        Case{0x8D7C, "Unsupported GL internal format for interop: 36220"},  // GL_RGBA8UI
                        Case{0x8231, "Unsupported GL internal format for interop: 33329"}}) {  // GL_R8I
    SCOPED_TRACE(c.text);
    const std::uint32_t texture = qvglCreateTexture(glTexture2D, c.format, 16, 16, 64);
    cudaGraphicsResource_t resource = nullptr;
    expectFailure([&] { return cudaGraphicsGLRegisterImage(&resource, texture, glTexture2D, 0); }, 801, c.text);
    EXPECT_EQ(resource, nullptr);
    // Deleted each round so no object leaks into the next case.
    qvglDeleteObject(texture);
  }
}

// At two bytes a texel a row needs 128 bytes, so a pitch of 128 packs the rows and the whole store
// is 512 bytes.
TEST_F(GraphicsImageTest, AnImageMapsAsACudaArray) {
  // 64 x 4 texels of two bytes.
  const std::uint32_t texture = qvglCreateTexture(glTexture2D, glRG8, 64, 4, 128);
  auto* gl = static_cast<unsigned char*>(qvglData(texture));
  // i * 7 wraps in an unsigned char, giving each row different bytes, so a row read from the wrong
  // place would show.
  for (int i = 0; i < 512; ++i) gl[i] = static_cast<unsigned char>(i * 7);
  cudaGraphicsResource_t resource = registerImage(texture);
  ASSERT_EQ(cudaGraphicsMapResources(1, &resource, 0), cudaSuccess);
  std::size_t size = 0;
  ASSERT_EQ(cudaGraphicsResourceGetMappedPointer(nullptr, &size, resource), cudaSuccess);
  // The mapped size is pitch times height: 128 x 4 = 512.
  EXPECT_EQ(size, 512u);
  cudaArray_t array = nullptr;
  // The call takes (arrayIndex, mipLevel); with both 1 the mipLevel error is reported, so it is
  // checked before arrayIndex.
  expectFailure([&] { return cudaGraphicsSubResourceGetMappedArray(&array, resource, 1, 1); }, 801,
                "Non-zero mipLevel is not implemented");
  expectFailure([&] { return cudaGraphicsSubResourceGetMappedArray(&array, resource, 1, 0); }, 801,
                "Non-zero arrayIndex is not implemented");
  // With both indices 0 the null out-pointer is what fails, with code 1.
  expectFailure([&] { return cudaGraphicsSubResourceGetMappedArray(nullptr, resource, 0, 0); }, 1,
                "`array` is null");
  ASSERT_EQ(cudaGraphicsSubResourceGetMappedArray(&array, resource, 0, 0), cudaSuccess);
  cudaChannelFormatDesc format{};
  cudaExtent extent{};
  unsigned flags = 99;
  ASSERT_EQ(cudaArrayGetInfo(&format, &extent, &flags, array), cudaSuccess);
  // RG8 comes out as two unsigned 8-bit channels; a depth of 0 marks a 2D array.
  EXPECT_EQ(format.x, 8);
  EXPECT_EQ(format.y, 8);
  EXPECT_EQ(format.z, 0);
  EXPECT_EQ(format.f, cudaChannelFormatKindUnsigned);
  EXPECT_EQ(extent.width, 64u);
  EXPECT_EQ(extent.height, 4u);
  EXPECT_EQ(extent.depth, 0u);

  std::vector<unsigned char> rows(512);
  // Reads all four rows of 128 bytes back into a packed host buffer.
  ASSERT_EQ(cudaMemcpy2DFromArray(rows.data(), 128, array, 0, 0, 128, 4, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(std::memcmp(rows.data(), gl, 512), 0);
  std::vector<unsigned char> changed(128, 0xA5);
  // Overwrites row 2, bytes 256 to 383 of the GL store, which are checked after the unmap.
  ASSERT_EQ(cudaMemcpy2DToArray(array, 0, 2, changed.data(), 128, 128, 1, cudaMemcpyHostToDevice), cudaSuccess);
  // The array is the mapping's, not the application's to free.
  expectFailure([&] { return cudaFreeArray(array); }, 1, "cannot free the array of a mapped graphics resource");
  ASSERT_EQ(cudaGraphicsUnmapResources(1, &resource, 0), cudaSuccess);
  // The write through the array reached the GL store: row 2 spans 2 x 128 = 256 up to 384.
  for (int i = 256; i < 384; ++i) ASSERT_EQ(gl[i], 0xA5) << i;
  // Its handle ends with the mapping.
  EXPECT_EQ(cudaArrayGetInfo(&format, &extent, &flags, array), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaGraphicsUnregisterResource(resource), cudaSuccess);
  qvglDeleteObject(texture);
}

/// The driver's metadata of a linear 2D surface whose rows are `pitch`
/// texels apart, as a generation-9 descriptor records it.
std::vector<std::uint32_t> linearMetadata(std::uint32_t width, std::uint32_t height, std::uint32_t pitch) {
  // Ten zeroed words; word 1 carries the same two values that queryRenderer answers, and width and
  // height are stored minus one with height at bit 14, so 10 x 3 gives 9 | 2 << 14 = 32777 and a
  // pitch of 64 gives 63 << 13 = 516096.
  std::vector<std::uint32_t> words(10, 0);
  words[0] = 1;
  words[1] = 0x1002u << 16 | 0x74a0;
  words[4] = (width - 1) | (height - 1) << 14;
  words[6] = (pitch - 1) << 13;
  return words;
}

// A driver pads rows to its alignment: the array takes the surface's own
// pitch, or every row after the first would be read from the wrong place.
TEST_F(GraphicsImageTest, RowsLieAtTheSurfacesPitch) {
  // Rows are 64 float texels (256 bytes) apart, though only 10 texels (40 bytes) of each row hold
  // data.
  constexpr std::uint32_t width = 10, height = 3, pitchTexels = 64;
  const std::uint32_t texture = qvglCreateTexture(glTexture2D, glR32F, width, height, pitchTexels * 4);
  auto* gl = static_cast<float*>(qvglData(texture));
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) gl[y * pitchTexels + x] = static_cast<float>(100 * y + x);
  const std::vector<std::uint32_t> metadata = linearMetadata(width, height, pitchTexels);
  qvglSetMetadata(texture, metadata.data(), static_cast<std::uint32_t>(metadata.size()));
  cudaGraphicsResource_t resource = registerImage(texture);
  ASSERT_EQ(cudaGraphicsMapResources(1, &resource, 0), cudaSuccess);
  std::size_t size = 0;
  ASSERT_EQ(cudaGraphicsResourceGetMappedPointer(nullptr, &size, resource), cudaSuccess);
  // The size covers the padded rows: 64 x 4 x 3 = 768 bytes.
  EXPECT_EQ(size, pitchTexels * 4u * height);
  cudaArray_t array = nullptr;
  ASSERT_EQ(cudaGraphicsSubResourceGetMappedArray(&array, resource, 0, 0), cudaSuccess);
  std::vector<float> rows(width * height);
  // Copies 40 bytes per row into a packed buffer, which matches GL only if the array steps 256
  // bytes between rows.
  ASSERT_EQ(cudaMemcpy2DFromArray(rows.data(), width * 4, array, 0, 0, width * 4, height, cudaMemcpyDeviceToHost),
            cudaSuccess);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) ASSERT_EQ(rows[y * width + x], 100.0f * y + x) << x << "," << y;
  ASSERT_EQ(cudaGraphicsUnmapResources(1, &resource, 0), cudaSuccess);
  EXPECT_EQ(cudaGraphicsUnregisterResource(resource), cudaSuccess);
  qvglDeleteObject(texture);
}

// A buffer registered through the image call with the array-buffer target succeeds, but mapping
// yields no array: the request fails with 400.
TEST_F(GraphicsImageTest, ImagesRegisteredAsArrayBuffersAreBuffers) {
  const std::uint32_t buffer = qvglCreateBuffer(4096);
  cudaGraphicsResource_t resource = nullptr;
  ASSERT_EQ(cudaGraphicsGLRegisterImage(&resource, buffer, glArrayBuffer, 0), cudaSuccess);
  ASSERT_EQ(cudaGraphicsMapResources(1, &resource, 0), cudaSuccess);
  cudaArray_t array = nullptr;
  expectFailure([&] { return cudaGraphicsSubResourceGetMappedArray(&array, resource, 0, 0); }, 400,
                "Graphics resource is not an image.");
  // Unregistered while still mapped, which the runtime accepts.
  EXPECT_EQ(cudaGraphicsUnregisterResource(resource), cudaSuccess);
  qvglDeleteObject(buffer);
}

// A 1 x 1 RGBA32F texture with a 16-byte pitch, read through the driver API by casting the runtime
// handle; the driver descriptor shows four float channels.
TEST_F(GraphicsImageTest, ASingleTexelImage) {
  const std::uint32_t texture = qvglCreateTexture(glTexture2D, glRGBA32F, 1, 1, 16);
  cudaGraphicsResource_t resource = registerImage(texture);
  CUgraphicsResource handle = reinterpret_cast<CUgraphicsResource>(resource);
  ASSERT_EQ(cuGraphicsMapResources(1, &handle, nullptr), CUDA_SUCCESS);
  CUarray array = nullptr;
  ASSERT_EQ(cuGraphicsSubResourceGetMappedArray(&array, handle, 0, 0), CUDA_SUCCESS);
  CUDA_ARRAY_DESCRIPTOR descriptor{};
  ASSERT_EQ(cuArrayGetDescriptor(&descriptor, array), CUDA_SUCCESS);
  EXPECT_EQ(descriptor.Width, 1u);
  EXPECT_EQ(descriptor.Height, 1u);
  EXPECT_EQ(descriptor.NumChannels, 4u);
  EXPECT_EQ(descriptor.Format, CU_AD_FORMAT_FLOAT);
  EXPECT_EQ(cuGraphicsUnregisterResource(handle), CUDA_SUCCESS);
  qvglDeleteObject(texture);
}

} // namespace
} // namespace quorvane::test
