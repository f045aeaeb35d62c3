// CUDA arrays through the driver API beside what the array tests cover: the
// runtime body's capture guard, named after the runtime operation, and the
// first descriptor versions' 32-bit fields.
#include <cuda.h>
#include <cuda_runtime.h>

#include <dlfcn.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logged_errors.h"

namespace {

using quorvane::test::loggedSince;
using quorvane::test::logPosition;

// Asking for a CUDA array through the driver API while a runtime stream capture is active is
// refused, and the logged text names the runtime operation.
TEST(DriverArrays, CreationDuringCaptureNamesTheRuntimeOperation) {
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  ASSERT_EQ(cudaStreamBeginCapture(stream, cudaStreamCaptureModeGlobal), cudaSuccess);
  // The position is taken after the capture has begun, so loggedSince sees only what the array
  // creation logs.
  const std::uint32_t position = logPosition();
  CUarray array = nullptr;
  // A valid 16 by 16 single-channel float descriptor, so the refusal can only come from the
  // ongoing capture.
  CUDA_ARRAY_DESCRIPTOR desc{16, 16, CU_AD_FORMAT_FLOAT, 1};
  EXPECT_EQ(cuArrayCreate_v2(&array, &desc), CUDA_ERROR_STREAM_CAPTURE_UNSUPPORTED);
  EXPECT_THAT(loggedSince(position),
              ::testing::HasSubstr("cudaMallocArray: disallowed due to ongoing graph capture operations"));
  // The refused call ends the capture as invalidated.
  cudaGraph_t graph = nullptr;
  EXPECT_EQ(cudaStreamEndCapture(stream, &graph), cudaErrorStreamCaptureInvalidated);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

TEST(DriverArrays, FirstDescriptorVersionsHaveThirtyTwoBitFields) {
  // Unsigned int extents, unlike the size_t fields of the _v2 descriptor that cuda.h maps the
  // plain name to.
  struct Descriptor3DVersion1 {
    unsigned int Width, Height, Depth;
    CUarray_format Format;
    unsigned int NumChannels, Flags;
  };
  using Describe = CUresult (*)(Descriptor3DVersion1*, CUarray);
  // Looking up the unsuffixed symbol gets the first-version entry point, which the header's macro
  // would otherwise rename.
  const auto describe = reinterpret_cast<Describe>(dlsym(RTLD_DEFAULT, "cuArray3DGetDescriptor"));
  ASSERT_NE(describe, nullptr);
  const cudaChannelFormatDesc half2 = cudaCreateChannelDescHalf2();
  cudaArray_t layered = nullptr;
  // A 24x12x5 layered array of half2 should read back as format HALF, 2 channels and flag 1.
  ASSERT_EQ(cudaMalloc3DArray(&layered, &half2, make_cudaExtent(24, 12, 5), cudaArrayLayered), cudaSuccess);
  Descriptor3DVersion1 narrow{};
  // The runtime array is used as a CUarray directly, with no conversion between the two APIs.
  ASSERT_EQ(describe(&narrow, reinterpret_cast<CUarray>(layered)), CUDA_SUCCESS);
  EXPECT_EQ(narrow.Width, 24u);
  EXPECT_EQ(narrow.Height, 12u);
  EXPECT_EQ(narrow.Depth, 5u);
  EXPECT_EQ(narrow.Format, CU_AD_FORMAT_HALF);
  EXPECT_EQ(narrow.NumChannels, 2u);
  EXPECT_EQ(narrow.Flags, 1u);
  EXPECT_EQ(cudaFreeArray(layered), cudaSuccess);
}

} // namespace
