// The array entry points of both APIs on the simulated GPU: creation and
// queries, argument errors with their texts, handle checks, and freeing.
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <driver_functions.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logged_errors.h"

#include "memory/cuda_array.h"

namespace {

using quorvane::test::loggedSince;
using quorvane::test::logPosition;

// One unsigned 8-bit channel, so each element is one byte; most arrays in these tests use it.
const cudaChannelFormatDesc byte1{8, 0, 0, 0, cudaChannelFormatKindUnsigned};

// Creates one 256 x 256 mipmapped array of 9 levels on first use and returns that same handle on
// every later call; it is never freed, so the error cases and level lookups all share it. Widths
// 256, 128, ..., 1 are exactly 9 levels, so index 9 is the first one out of bounds.
cudaMipmappedArray_t mipmapped() {
  static cudaMipmappedArray_t made = [] {
    cudaMipmappedArray_t array = nullptr;
    EXPECT_EQ(cudaMallocMipmappedArray(&array, &byte1, make_cudaExtent(256, 256, 0), 9, 0), cudaSuccess);
    return array;
  }();
  return made;
}

// The returned level belongs to the shared mipmapped array, which is why FreeMipLevel expects
// freeing it to fail.
cudaArray_t level(unsigned index) {
  cudaArray_t array = nullptr;
  EXPECT_EQ(cudaGetMipmappedArrayLevel(&array, mipmapped(), index), cudaSuccess);
  return array;
}

// One refused call: the call itself, the code it must return as an int so that runtime and driver
// codes share one column, and text that must appear in the log after it.
struct ErrorCase {
  const char* name;
  std::function<int()> call;
  int code;
  const char* message;
};

// Each row runs in its own test instance, named after the row.
const ErrorCase errorCases[] = {
    {"MallocArrayNullArray", [] { return int(cudaMallocArray(nullptr, &byte1, 16, 0, 0)); }, 1, "`array` is null"},
    {"MallocArrayNullDesc",
     [] {
       cudaArray_t array;
       return int(cudaMallocArray(&array, nullptr, 16, 0, 0));
     },
     1, "`desc` is null"},
    {"Malloc3DArraySurfaceFlag",
     [] {
       cudaArray_t array;
       return int(cudaMalloc3DArray(&array, &byte1, make_cudaExtent(16, 16, 0), 2));
     },
     801, "flags has unsupported value"},
    {"Malloc3DArrayNoLayers",
     [] {
       cudaArray_t array;
       return int(cudaMalloc3DArray(&array, &byte1, make_cudaExtent(16, 16, 0), 1));
     },
     1, "Layered array has no layers"},
    {"MallocArrayTooWide",
     [] {
       cudaArray_t array;
       // A width of 16385 must exceed the device's one-dimensional limit.
       return int(cudaMallocArray(&array, &byte1, 16385, 0, 0));
     },
     1, "Array extent exceeds the device's limits"},
    {"MipmappedTooManyLevels",
     [] {
       cudaMipmappedArray_t array;
       return int(cudaMallocMipmappedArray(&array, &byte1, make_cudaExtent(64, 64, 0), 17, 0));
     },
     1, "numLevels out of range"},
    {"MipLevelOutOfBounds",
     [] {
       cudaArray_t array;
       return int(cudaGetMipmappedArrayLevel(&array, mipmapped(), 9));
     },
     1, "mip level out of bounds"},
    {"FreeMipLevel", [] { return int(cudaFreeArray(level(3))); }, 1, "cannot free mip level array"},
    {"ArrayGetInfoNullFlags",
     [] {
       cudaChannelFormatDesc desc;
       cudaExtent extent;
       return int(cudaArrayGetInfo(&desc, &extent, nullptr, level(0)));
     },
     1, "`flags` is null"},
    {"ArrayGetInfoForeignHandle",
     [] {
       // The address of an int that no creation returned must fail the handle check.
       static int notAnArray;
       cudaChannelFormatDesc desc;
       cudaExtent extent;
       unsigned flags;
       return int(cudaArrayGetInfo(&desc, &extent, &flags, reinterpret_cast<cudaArray_t>(&notAnArray)));
     },
     400, "invalid array handle"},
    {"DriverCreateFormatNotYet",
     [] {
       CUarray array;
       // This format value and the 4 in the next case are both casts; one must be reported as not
       // yet implemented and the other as not valid, each with its own code.
       CUDA_ARRAY_DESCRIPTOR desc{16, 16, CUarray_format(0x50), 1};
       return int(cuArrayCreate_v2(&array, &desc));
     },
     801, "array.format value not yet implemented"},
    {"DriverCreateFormatInvalid",
     [] {
       CUarray array;
       CUDA_ARRAY_DESCRIPTOR desc{16, 16, CUarray_format(4), 1};
       return int(cuArrayCreate_v2(&array, &desc));
     },
     1, "array.format value not valid"},
    {"DriverCreateFiveChannels",
     [] {
       CUarray array;
       // Five channels is one more than the allowed 1 to 4.
       CUDA_ARRAY_DESCRIPTOR desc{16, 16, CU_AD_FORMAT_UNSIGNED_INT8, 5};
       return int(cuArrayCreate_v2(&array, &desc));
     },
     1, "array.numChannels value is not between 1 and 4"},
    {"DriverCreateNullDescriptor",
     [] {
       CUarray array;
       return int(cuArrayCreate_v2(&array, nullptr));
     },
     1, "`pAllocateArray` is null"},
    {"DriverMipmappedFormatNotYet",
     [] {
       CUmipmappedArray array;
       CUDA_ARRAY3D_DESCRIPTOR desc{16, 16, 0, CUarray_format(0x50), 1, 0};
       return int(cuMipmappedArrayCreate(&array, &desc, 2));
     },
     801, "pMipmappedArrayDesc.format value not yet implemented"},
    {"ChannelDescNullDesc", [] { return int(cudaGetChannelDesc(nullptr, level(0))); }, 1, "`desc` is null"},
    {"ChannelDescNullArray",
     [] {
       cudaChannelFormatDesc desc;
       return int(cudaGetChannelDesc(&desc, nullptr));
     },
     1, "`array` is null"},
    {"SparsePropertiesOfAnArray",
     [] {
       cudaArraySparseProperties properties;
       return int(cudaArrayGetSparseProperties(&properties, level(0)));
     },
     1, "array was not created sparse"},
    {"SparsePropertiesNullOutput", [] { return int(cuArrayGetSparseProperties(nullptr, CUarray(level(0)))); }, 1,
     "`sparseProperties` is null"},
    {"SparsePropertiesOfAMipmappedArray",
     [] {
       CUDA_ARRAY_SPARSE_PROPERTIES properties;
       // The shared mipmapped array was made with flags 0, so it has no sparse properties to
       // report.
       return int(cuMipmappedArrayGetSparseProperties(&properties, CUmipmappedArray(mipmapped())));
     },
     1, "array was not created sparse"},
    {"SparsePropertiesNullMipmappedArray",
     [] {
       cudaArraySparseProperties properties;
       return int(cudaMipmappedArrayGetSparseProperties(&properties, nullptr));
     },
     1, "`mipmap` is null"},
    {"MipmappedRequirementsNullOutput",
     [] { return int(cudaMipmappedArrayGetMemoryRequirements(nullptr, mipmapped(), 0)); }, 1,
     "`memoryRequirements` is null"},
    {"MipmappedRequirementsOfAnArrayHandle",
     [] {
       cudaArrayMemoryRequirements requirements;
       // A level handle cast to a mipmapped handle must be refused with 400; the empty message
       // matches any log text, so only the code is checked.
       return int(cudaMipmappedArrayGetMemoryRequirements(&requirements, cudaMipmappedArray_t(level(0)), 0));
     },
     400, ""},
};

class ArrayEntryPointErrors : public ::testing::TestWithParam<ErrorCase> {};

// Creates the shared mipmapped array before the log position is taken, so whatever its creation
// logs stays outside the window checked below.
TEST_P(ArrayEntryPointErrors, CodeAndText) {
  const ErrorCase& row = GetParam();
  mipmapped();
  const std::uint32_t position = logPosition();
  EXPECT_EQ(row.call(), row.code);
  EXPECT_THAT(loggedSince(position), ::testing::HasSubstr(row.message));
}

// The name generator turns each row's name into the test name, e.g.
// Arrays/ArrayEntryPointErrors.CodeAndText/MallocArrayNullDesc.
INSTANTIATE_TEST_SUITE_P(Arrays, ArrayEntryPointErrors, ::testing::ValuesIn(errorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every shape goes through cudaMalloc3DArray and must come back unchanged from cudaArrayGetInfo,
// with its memory at a multiple of 256.
TEST(ArrayEntryPoints, InfoReturnsWhatCreationWasGiven) {
  struct Row {
    const char* name;
    cudaExtent extent;
    unsigned flags;
    // Flags 1 and 4 select the layered and cubemap rows; the cubemap's depth of 6 is one per face.
    cudaChannelFormatDesc format;
  } rows[] = {
      {"one dimension", {100, 0, 0}, 0, byte1},
      {"two dimensions", {100, 7, 0}, 0, {16, 16, 0, 0, cudaChannelFormatKindFloat}},
      {"layered", {32, 32, 5}, 1, {32, 32, 32, 32, cudaChannelFormatKindFloat}},
      {"cubemap", {64, 64, 6}, 4, {8, 8, 8, 8, cudaChannelFormatKindUnsigned}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    cudaArray_t array = nullptr;
    ASSERT_EQ(cudaMalloc3DArray(&array, &row.format, row.extent, row.flags), cudaSuccess);
    cudaChannelFormatDesc desc{};
    cudaExtent extent{};
    // Flags start at 99, which no row uses, so an output left unwritten fails the comparison.
    unsigned flags = 99;
    ASSERT_EQ(cudaArrayGetInfo(&desc, &extent, &flags, array), cudaSuccess);
    EXPECT_EQ(flags, row.flags);
    EXPECT_EQ(extent.width, row.extent.width);
    EXPECT_EQ(extent.height, row.extent.height);
    EXPECT_EQ(extent.depth, row.extent.depth);
    EXPECT_EQ(desc.x, row.format.x);
    EXPECT_EQ(desc.w, row.format.w);
    EXPECT_EQ(desc.f, row.format.f);
    // Reads the address from the library's own array object behind the handle.
    EXPECT_EQ(reinterpret_cast<quorvane::CUDAArray*>(array)->address % 256, 0u);
    EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
  }
}

// A driver-created half2 array and a runtime-created layered array, each described back through
// the driver's descriptor queries.
TEST(ArrayEntryPoints, DriverDescriptorsReportTheFormatAndFlags) {
  CUarray half2 = nullptr;
  CUDA_ARRAY_DESCRIPTOR create{40, 8, CU_AD_FORMAT_HALF, 2};
  ASSERT_EQ(cuArrayCreate_v2(&half2, &create), CUDA_SUCCESS);
  CUDA_ARRAY_DESCRIPTOR described{};
  ASSERT_EQ(cuArrayGetDescriptor_v2(&described, half2), CUDA_SUCCESS);
  EXPECT_EQ(described.Width, 40u);
  EXPECT_EQ(described.Height, 8u);
  EXPECT_EQ(described.Format, CU_AD_FORMAT_HALF);
  EXPECT_EQ(described.NumChannels, 2u);
  EXPECT_EQ(cuArrayDestroy(half2), CUDA_SUCCESS);

  cudaArray_t rgba = nullptr;
  const cudaChannelFormatDesc rgba8{8, 8, 8, 8, cudaChannelFormatKindUnsigned};
  ASSERT_EQ(cudaMalloc3DArray(&rgba, &rgba8, make_cudaExtent(16, 16, 3), 1), cudaSuccess);
  CUDA_ARRAY3D_DESCRIPTOR wide{};
  ASSERT_EQ(cuArray3DGetDescriptor_v2(&wide, reinterpret_cast<CUarray>(rgba)), CUDA_SUCCESS);
  EXPECT_EQ(wide.Format, CU_AD_FORMAT_UNSIGNED_INT8);
  EXPECT_EQ(wide.NumChannels, 4u);
  // Only the lowest bit, the flag 1 given at creation, is checked.
  EXPECT_EQ(wide.Flags & 1, 1u);
  EXPECT_EQ(wide.Width, 16u);
  // Depth 3 is the layer count given in the extent.
  EXPECT_EQ(wide.Depth, 3u);
  EXPECT_EQ(cudaFreeArray(rgba), cudaSuccess);
}

TEST(ArrayEntryPoints, FreedHandlesAreRefusedNotReused) {
  cudaArray_t array = nullptr;
  ASSERT_EQ(cudaMallocArray(&array, &byte1, 64, 4, 0), cudaSuccess);
  EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
  // The second free must be refused rather than matched to some newer array.
  EXPECT_EQ(cudaFreeArray(array), cudaErrorInvalidResourceHandle);
  // Freeing null succeeds in both APIs.
  EXPECT_EQ(cuArrayDestroy(nullptr), CUDA_SUCCESS);
  EXPECT_EQ(cudaFreeArray(nullptr), cudaSuccess);

  cudaMipmappedArray_t levels = nullptr;
  ASSERT_EQ(cudaMallocMipmappedArray(&levels, &byte1, make_cudaExtent(32, 32, 0), 3, 0), cudaSuccess);
  cudaArray_t first = nullptr;
  ASSERT_EQ(cudaGetMipmappedArrayLevel(&first, levels, 0), cudaSuccess);
  EXPECT_EQ(cudaFreeMipmappedArray(levels), cudaSuccess);
  cudaChannelFormatDesc desc;
  cudaExtent extent;
  unsigned flags;
  // first was a valid level before the free; afterwards its handle must be refused as well.
  EXPECT_EQ(cudaArrayGetInfo(&desc, &extent, &flags, first), cudaErrorInvalidResourceHandle)
      << "a level dies with its mipmapped array";
  EXPECT_EQ(cudaFreeMipmappedArray(levels), cudaErrorInvalidResourceHandle);
}

// 4096 x 1024 x 16 one-byte elements: rows of 4096 bytes need no padding, each slice is 4096 *
// 1024 bytes (4 MiB), and all 16 slices come to 64 MiB.
TEST(ArrayEntryPoints, ArraysHoldDeviceMemoryTheirCreationRecorded) {
  cudaArray_t array = nullptr;
  ASSERT_EQ(cudaMalloc3DArray(&array, &byte1, make_cudaExtent(4096, 1024, 16), 0), cudaSuccess);
  const auto& object = *reinterpret_cast<quorvane::CUDAArray*>(array);
  EXPECT_EQ(object.pitch, 4096u);
  EXPECT_EQ(object.slicePitch, 4096u * 1024);
  ASSERT_NE(object.address, 0u);
  // The memory is reachable through the array's address.
  auto* bytes = reinterpret_cast<std::uint8_t*>(object.address);
  bytes[0] = 1;
  // 16 * slicePitch - 1 is the last byte of the sixteenth slice.
  bytes[16 * object.slicePitch - 1] = 2;
  cudaArrayMemoryRequirements requirements{};
  ASSERT_EQ(cudaArrayGetMemoryRequirements(&requirements, array, 0), cudaSuccess);
  // The requirement must equal the 16 slices creation recorded, with 256-byte alignment.
  EXPECT_EQ(requirements.size, 16u * object.slicePitch);
  EXPECT_EQ(requirements.alignment, 256u);
  cudaArray_t plane = nullptr;
  // Plane 0 of a single-plane array is the array itself; plane 1 does not exist.
  EXPECT_EQ(cudaArrayGetPlane(&plane, array, 0), cudaSuccess);
  EXPECT_EQ(plane, array);
  EXPECT_EQ(cudaArrayGetPlane(&plane, array, 1), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
}

TEST(ArrayEntryPoints, QueriesAnswerWhatCreationMade) {
  const cudaChannelFormatDesc float2{32, 32, 0, 0, cudaChannelFormatKindFloat};
  cudaArray_t array = nullptr;
  ASSERT_EQ(cudaMallocArray(&array, &float2, 10, 3, 0), cudaSuccess);
  cudaChannelFormatDesc desc{};
  ASSERT_EQ(cudaGetChannelDesc(&desc, array), cudaSuccess);
  EXPECT_EQ(desc.x, 32);
  EXPECT_EQ(desc.y, 32);
  EXPECT_EQ(desc.z, 0);
  EXPECT_EQ(desc.w, 0);
  EXPECT_EQ(desc.f, cudaChannelFormatKindFloat);
  EXPECT_EQ(cudaFreeArray(array), cudaSuccess);

  // 256 x 256 bytes in 9 levels: every row pitch is 256, rows 256 + 128 +
  // ... + 1 = 511.
  cudaArrayMemoryRequirements requirements{};
  ASSERT_EQ(cudaMipmappedArrayGetMemoryRequirements(&requirements, mipmapped(), 0), cudaSuccess);
  EXPECT_EQ(requirements.size, 511u * 256);
  EXPECT_EQ(requirements.alignment, 256u);

  // Layered: one chain of levels per layer, 16 + 8 rows of 256 bytes, 3 layers.
  cudaMipmappedArray_t layered = nullptr;
  // With cudaArrayLayered the depth of 3 is a layer count, not a third dimension.
  ASSERT_EQ(cudaMallocMipmappedArray(&layered, &byte1, make_cudaExtent(16, 16, 3), 2, cudaArrayLayered), cudaSuccess);
  CUDA_ARRAY_MEMORY_REQUIREMENTS driver{};
  ASSERT_EQ(cuMipmappedArrayGetMemoryRequirements(&driver, CUmipmappedArray(layered), 0), CUDA_SUCCESS);
  // 24 rows of 256 bytes in each of 3 layers is 18,432 bytes.
  EXPECT_EQ(driver.size, 24u * 256 * 3);
  EXPECT_EQ(driver.alignment, 256u);
  EXPECT_EQ(cudaFreeMipmappedArray(layered), cudaSuccess);
}

// Each copy runs on its own thread while the main thread frees the array; either result of the
// race is accepted, and 100 rounds per copy let either side win.
TEST(ArrayEntryPoints, CopiesRacingAFreeFinishOrFindTheHandleGone) {
  // Host memory on both sides of the device array, copied through each
  // kind of array copy while another thread frees the array.
  std::vector<std::uint8_t> source(64 * 4, 7), target(64 * 4);
  // The copy takes the handle as an argument, so every round passes in its freshly created array.
  struct Copy {
    const char* name;
    std::function<cudaError_t(cudaArray_t)> run;
  } copies[] = {
      {"2DToArray",
       [&](cudaArray_t a) { return cudaMemcpy2DToArray(a, 0, 0, source.data(), 64, 64, 4, cudaMemcpyHostToDevice); }},
      {"2DFromArray",
       [&](cudaArray_t a) { return cudaMemcpy2DFromArray(target.data(), 64, a, 0, 0, 64, 4, cudaMemcpyDeviceToHost); }},
      {"3D",
       [&](cudaArray_t a) {
         cudaMemcpy3DParms p{};
         p.srcArray = a;
         p.dstPtr = make_cudaPitchedPtr(target.data(), 64, 64, 4);
         p.extent = make_cudaExtent(64, 4, 1);
         p.kind = cudaMemcpyDeviceToHost;
         return cudaMemcpy3D(&p);
       }},
      {"DriverHtoA", [&](cudaArray_t a) { return cudaError_t(cuMemcpyHtoA_v2(CUarray(a), 0, source.data(), 64)); }},
  };
  for (const Copy& copy : copies) {
    SCOPED_TRACE(copy.name);
    for (int round = 0; round < 100; ++round) {
      cudaArray_t array = nullptr;
      ASSERT_EQ(cudaMallocArray(&array, &byte1, 64, 4, 0), cudaSuccess);
      cudaError_t copied = cudaSuccess;
      // copied is only read after join, so the main thread never reads it while the copy thread
      // may still write it.
      std::thread copying([&] { copied = copy.run(array); });
      // The free must succeed whether the copy has finished, is running or has not started.
      EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
      copying.join();
      EXPECT_TRUE(copied == cudaSuccess || copied == cudaErrorInvalidResourceHandle) << copied;
    }
  }
}

} // namespace
