// Texture objects through both APIs on the simulated GPU: argument errors
// with their texts, the descriptor block behind a handle, queries that give
// back what creation was given, the driver's conversions and flags, and
// handles that outlive their object or their context.
#include <cuda.h>
#include <cuda_runtime.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logged_errors.h"

namespace {

using quorvane::test::loggedSince;
using quorvane::test::logPosition;

/// Device memory for linear textures, kept for the process.
void* deviceMemory() {
  // Allocated on the first call and never freed. A failed cudaMalloc is recorded by EXPECT_EQ, and
  // the lambda still returns p, which may then be null.
  static void* memory = [] {
    void* p = nullptr;
    EXPECT_EQ(cudaMalloc(&p, 1 << 16), cudaSuccess);
    return p;
  }();
  return memory;
}

// Describes part of the shared allocation as one-channel floats. The default 1024 bytes is 256
// texels, and 400 bytes gives the width of 100 that the block test reads back.
cudaResourceDesc linearFloats(std::size_t bytes = 1024) {
  cudaResourceDesc resource{};
  resource.resType = cudaResourceTypeLinear;
  resource.res.linear.devPtr = deviceMemory();
  resource.res.linear.desc = cudaCreateChannelDesc<float>();
  resource.res.linear.sizeInBytes = bytes;
  return resource;
}

// A failed create is recorded without stopping the test. The handle starts at 0 and is returned as
// it stands afterwards.
cudaTextureObject_t create(const cudaResourceDesc& resource, const cudaTextureDesc& texture = {}) {
  cudaTextureObject_t object = 0;
  EXPECT_EQ(cudaCreateTextureObject(&object, &resource, &texture, nullptr), cudaSuccess);
  return object;
}

CUDA_RESOURCE_DESC driverLinear(CUarray_format format, unsigned channels, std::size_t bytes) {
  CUDA_RESOURCE_DESC resource{};
  resource.resType = CU_RESOURCE_TYPE_LINEAR;
  resource.res.linear.devPtr = reinterpret_cast<CUdeviceptr>(deviceMemory());
  resource.res.linear.format = format;
  resource.res.linear.numChannels = channels;
  resource.res.linear.sizeInBytes = bytes;
  return resource;
}

// One refusal. The call returns its status as an int so runtime and driver codes compare alike: 1
// is invalid value, 400 invalid handle and 801 not supported in both APIs. message must appear in
// what was logged during that call.
struct ErrorCase {
  const char* name;
  std::function<int()> call;
  int code;
  const char* message;
};

// Creates a one-float linear texture with the given CU_TRSF_* flags. It destroys the texture
// whenever creation succeeded, so only the status code is left to check and nothing is kept.
int driverCreateWithFlags(unsigned flags) {
  const CUDA_RESOURCE_DESC resource = driverLinear(CU_AD_FORMAT_FLOAT, 1, 1024);
  CUDA_TEXTURE_DESC texture{};
  texture.flags = flags;
  CUtexObject object = 0;
  const int result = int(cuTexObjectCreate(&object, &resource, &texture, nullptr));
  if (result == 0) cuTexObjectDestroy(object);
  return result;
}

// Returns a handle whose object has already been destroyed, for the stale-handle cases below.
cudaTextureObject_t destroyedHandle() {
  const cudaTextureObject_t object = create(linearFloats());
  EXPECT_EQ(cudaDestroyTextureObject(object), cudaSuccess);
  return object;
}

const ErrorCase errorCases[] = {
    {"CreateNullOutput",
     [] {
       const cudaResourceDesc r = linearFloats();
       const cudaTextureDesc t{};
       return int(cudaCreateTextureObject(nullptr, &r, &t, nullptr));
     },
     1, "`pTexObject` is null"},
    {"CreateNullResource",
     [] {
       cudaTextureObject_t o;
       const cudaTextureDesc t{};
       return int(cudaCreateTextureObject(&o, nullptr, &t, nullptr));
     },
     1, "`pResDesc` is null"},
    {"CreateNullTexture",
     [] {
       cudaTextureObject_t o;
       const cudaResourceDesc r = linearFloats();
       return int(cudaCreateTextureObject(&o, &r, nullptr, nullptr));
     },
     1, "`pTexDesc` is null"},
    {"CreateMisaligned",
     [] {
       cudaTextureObject_t o;
       cudaResourceDesc r = linearFloats();
       // 0x80 past the start of the allocation, so the buffer is no longer 256-byte aligned.
       r.res.linear.devPtr = static_cast<char*>(r.res.linear.devPtr) + 0x80;
       const cudaTextureDesc t{};
       return int(cudaCreateTextureObject(&o, &r, &t, nullptr));
     },
     1, "cudaCreateTextureObject: Texture buffer address is not 256-byte aligned"},
    {"DestroyZero", [] { return int(cudaDestroyTextureObject(0)); }, 1, "`texObject` is null"},
    {"DestroyHostAddress",
     [] {
       // A host address is neither zero nor a live object, yet it is refused with code 1 rather
       // than 400.
       static std::uint64_t host[16];
       return int(cudaDestroyTextureObject(reinterpret_cast<cudaTextureObject_t>(host)));
     },
     1, "texObject == nullptr"},
    {"DestroyTwice", [] { return int(cudaDestroyTextureObject(destroyedHandle())); }, 400,
     "texObject is not a live texture object"},
    {"QueryZeroBeforeOutput", [] { return int(cudaGetTextureObjectResourceDesc(nullptr, 0)); }, 1,
     "`texObject` is null"},
    {"QueryNullOutput", [] { return int(cudaGetTextureObjectTextureDesc(nullptr, destroyedHandle())); }, 1,
     "`pTexDesc` is null"},
    {"QueryDestroyed",
     [] {
       // A stale handle with a valid output reaches the liveness check and gets 400. With a null
       // output, as in the case above, the output check comes first and gives 1.
       cudaResourceViewDesc view;
       return int(cudaGetTextureObjectResourceViewDesc(&view, destroyedHandle()));
     },
     400, "texObject is not a live texture object"},
    // The CU_TRSF_* flags are the texture description's.
    {"DriverFlagUnknown", [] { return driverCreateWithFlags(4); }, 1, "pTexDesc->flags is not valid"},
    {"DriverFlagTrilinear", [] { return driverCreateWithFlags(0x20); }, 801,
     "CU_TRSF_DISABLE_TRILINEAR_OPTIMIZATION for pTexDesc->flags is not yet implemented"},
    {"DriverFlagSrgb", [] { return driverCreateWithFlags(0x10); }, 801, "pTexDesc->sRGB != 0 not yet implemented"},
    {"DriverLinearFormat",
     [] {
       // The driver has no conversion for this format value, so creation is refused as not
       // supported rather than as invalid.
       const CUDA_RESOURCE_DESC resource = driverLinear(CUarray_format(0x50), 1, 1024);
       const CUDA_TEXTURE_DESC texture{};
       CUtexObject object;
       return int(cuTexObjectCreate(&object, &resource, &texture, nullptr));
     },
     801, "pResDesc->res.linear.format value not yet implemented"},
    {"DriverViewQueryLogsItsOwnName",
     [] { return int(cuTexObjectGetResourceViewDesc(nullptr, destroyedHandle())); }, 1,
     "[cuTexObjectGetResourceViewDesc] `pResViewDesc` is null"},
};

class TextureObjectErrors : public ::testing::TestWithParam<ErrorCase> {};

// deviceMemory() runs before the log position is taken. Its first-use allocation therefore falls
// outside the window, and only the call under test writes into it. The message only has to be
// contained in what was logged since.
TEST_P(TextureObjectErrors, CodeAndText) {
  const ErrorCase& row = GetParam();
  deviceMemory();
  const std::uint32_t position = logPosition();
  EXPECT_EQ(row.call(), row.code);
  EXPECT_THAT(loggedSince(position), ::testing::HasSubstr(row.message));
}

// Each case's name becomes the test name, so names must be unique and valid as gtest identifiers.
INSTANTIATE_TEST_SUITE_P(Textures, TextureObjectErrors, ::testing::ValuesIn(errorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextureObjects, DriverFlagsOfTheTextureDescriptionAreJudged) {
  // Flags 1, 2 and 3 are read-as-integer, normalized coordinates and both together. The driver
  // accepts all three, unlike 4, 0x10 and 0x20 in the error cases.
  EXPECT_EQ(driverCreateWithFlags(1), 0);
  EXPECT_EQ(driverCreateWithFlags(2), 0);
  EXPECT_EQ(driverCreateWithFlags(3), 0);
}

/// A 4 x 4 cubemap of floats, kept for the process.
cudaArray_t cubemapArray() {
  // Made once and never freed. A depth of 6 with cudaArrayCubemap gives the six 4 x 4 faces that
  // every cubemap row shares.
  static cudaArray_t array = [] {
    const cudaChannelFormatDesc desc = cudaCreateChannelDesc<float>();
    cudaArray_t made = nullptr;
    EXPECT_EQ(cudaMalloc3DArray(&made, &desc, make_cudaExtent(4, 4, 6), cudaArrayCubemap), cudaSuccess);
    return made;
  }();
  return array;
}

/// A seamless texture asking to wrap on every axis, through either API.
struct SeamlessCase {
  const char* name;
  // When set, the texture is created through cuTexObjectCreate, otherwise through
  // cudaCreateTextureObject.
  bool driver;
  bool cubemap;
  bool linearFilter;
  // Expected status: 0, or 801 for a seamless cubemap with linear filtering.
  int code;
  /// The sampler's three address modes (word 0 bits 0 to 8) when created.
  std::uint32_t addressModes;
};

// 0x92 holds the same value, 2, in each of the three 3-bit fields, so all axes get alike whichever
// mode was asked.
const SeamlessCase seamlessCases[] = {
    // Point sampling clamps at the faces' edges whatever the modes asked.
    {"RuntimeCubemapPoint", false, true, false, 0, 0x92},
    {"DriverCubemapPoint", true, true, false, 0, 0x92},
    // Filtering across a face's edge is not done: refused, not ignored.
    {"RuntimeCubemapLinear", false, true, true, 801, 0},
    {"DriverCubemapLinear", true, true, true, 801, 0},
    // Other resources have no faces: the flag changes nothing.
    {"RuntimeLinearMemory", false, false, true, 0, 0},
    {"DriverLinearMemory", true, false, true, 0, 0},
};

// Both paths ask for normalized coordinates and the seamless flag, so the two APIs get the same
// request. object receives the driver's handle even when creation fails, so the test sees what a
// refused create leaves there.
int createSeamless(const SeamlessCase& row, cudaTextureObject_t& object) {
  if (row.driver) {
    CUDA_RESOURCE_DESC resource = driverLinear(CU_AD_FORMAT_FLOAT, 1, 1024);
    if (row.cubemap) {
      // Replaces the linear description outright, so no linear fields remain beside the array
      // handle.
      resource = CUDA_RESOURCE_DESC{};
      resource.resType = CU_RESOURCE_TYPE_ARRAY;
      // The runtime's array handle is passed to the driver as a CUarray.
      resource.res.array.hArray = reinterpret_cast<CUarray>(cubemapArray());
    }
    CUDA_TEXTURE_DESC texture{};
    texture.filterMode = row.linearFilter ? CU_TR_FILTER_MODE_LINEAR : CU_TR_FILTER_MODE_POINT;
    texture.flags = CU_TRSF_SEAMLESS_CUBEMAP | CU_TRSF_NORMALIZED_COORDINATES;
    CUtexObject handle = 0;
    const int result = int(cuTexObjectCreate(&handle, &resource, &texture, nullptr));
    object = handle;
    return result;
  }
  cudaResourceDesc resource = linearFloats();
  if (row.cubemap) {
    resource = cudaResourceDesc{};
    resource.resType = cudaResourceTypeArray;
    resource.res.array.array = cubemapArray();
  }
  cudaTextureDesc texture{};
  texture.filterMode = row.linearFilter ? cudaFilterModeLinear : cudaFilterModePoint;
  texture.normalizedCoords = 1;
  texture.seamlessCubemap = 1;
  return int(cudaCreateTextureObject(&object, &resource, &texture, nullptr));
}

class SeamlessCubemaps : public ::testing::TestWithParam<SeamlessCase> {};

TEST_P(SeamlessCubemaps, BothApisTreatTheFlagAlike) {
  const SeamlessCase& row = GetParam();
  const std::uint32_t position = logPosition();
  cudaTextureObject_t object = 0;
  ASSERT_EQ(createSeamless(row, object), row.code);
  if (row.code != 0) {
    EXPECT_THAT(loggedSince(position),
                ::testing::HasSubstr("pTexDesc->seamlessCubemap != 0 with linear filtering not yet implemented"));
    // A refused create must leave the handle at 0.
    EXPECT_EQ(object, 0u);
    return;
  }
  // The handle is the block's device address, as the next test shows. The 16-byte sampler is
  // therefore copied from offset 48 of that address.
  std::uint32_t sampler[4];
  ASSERT_EQ(cudaMemcpy(sampler, reinterpret_cast<std::uint8_t*>(object) + 48, sizeof sampler, cudaMemcpyDeviceToHost),
            cudaSuccess);
  // Only the low 9 bits, which hold the three address modes, are compared.
  EXPECT_EQ(sampler[0] & 0x1FF, row.addressModes);
  cudaTextureDesc kept{};
  ASSERT_EQ(cudaGetTextureObjectTextureDesc(&kept, object), cudaSuccess);
  // The flag is kept in the description even for linear memory, where it changes nothing in the
  // sampler.
  EXPECT_EQ(kept.seamlessCubemap, 1);
  EXPECT_EQ(cudaDestroyTextureObject(object), cudaSuccess);
}

INSTANTIATE_TEST_SUITE_P(Textures, SeamlessCubemaps, ::testing::ValuesIn(seamlessCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextureObjects, HandleIsTheDeviceAddressOfItsBlock) {
  const cudaTextureObject_t first = create(linearFloats(400));
  const cudaTextureObject_t second = create(linearFloats(400));
  EXPECT_NE(first, second);
  // Two live objects get distinct handles, and each handle is 256-byte aligned device memory.
  EXPECT_EQ(first % 256, 0u);
  cudaPointerAttributes attributes{};
  ASSERT_EQ(cudaPointerGetAttributes(&attributes, reinterpret_cast<void*>(first)), cudaSuccess);
  EXPECT_EQ(attributes.type, cudaMemoryTypeDevice);
  // Layout as this test reads it: 8 bytes at offset 16 hold the image base, 4 bytes at 64 hold the
  // width in texels, and 8 bytes at 72 hold a nonzero owner field.
  std::uint8_t block[80];
  ASSERT_EQ(cudaMemcpy(block, reinterpret_cast<void*>(first), sizeof block, cudaMemcpyDeviceToHost), cudaSuccess);
  std::uint32_t width = 0;
  std::uint64_t owner = 0, base = 0;
  std::memcpy(&width, block + 64, 4);
  std::memcpy(&owner, block + 72, 8);
  std::uint32_t image[2];
  std::memcpy(image, block + 16, 8);
  // The base is stored in 256-byte units. image[0] holds address bits 8 to 39, and the low byte of
  // image[1] holds bits 40 to 47. For example, address 0x7F0012345600 is stored as image[0]
  // 0x00123456 and a low byte of 0x7F.
  base = (std::uint64_t{image[0]} | std::uint64_t{image[1] & 0xFF} << 32) << 8;
  // 400 bytes of floats is 100 texels.
  EXPECT_EQ(width, 100u);
  EXPECT_NE(owner, 0u);
  EXPECT_EQ(base, reinterpret_cast<std::uint64_t>(deviceMemory()));
  EXPECT_EQ(cudaDestroyTextureObject(first), cudaSuccess);
  EXPECT_EQ(cudaDestroyTextureObject(second), cudaSuccess);
}

TEST(TextureObjects, QueriesGiveBackWhatCreationWasGiven) {
  cudaTextureDesc texture{};
  texture.addressMode[0] = cudaAddressModeBorder;
  texture.addressMode[1] = cudaAddressModeMirror;
  texture.filterMode = cudaFilterModeLinear;
  texture.readMode = cudaReadModeNormalizedFloat;
  texture.normalizedCoords = 1;
  texture.seamlessCubemap = 1;
  texture.borderColor[2] = 0.5f;
  const cudaResourceDesc resource = linearFloats(512);
  const cudaTextureObject_t object = create(resource, texture);

  cudaResourceDesc gotResource{};
  ASSERT_EQ(cudaGetTextureObjectResourceDesc(&gotResource, object), cudaSuccess);
  // The runtime getters must give back the resource and texture descriptions byte for byte.
  EXPECT_EQ(std::memcmp(&gotResource, &resource, sizeof resource), 0);
  cudaTextureDesc gotTexture{};
  ASSERT_EQ(cudaGetTextureObjectTextureDesc(&gotTexture, object), cudaSuccess);
  EXPECT_EQ(std::memcmp(&gotTexture, &texture, sizeof texture), 0);
  cudaResourceViewDesc untouched;
  // Prefilled with 0xAB. Since no view was given at creation, the view query succeeds yet leaves
  // its output as it was.
  std::memset(&untouched, 0xAB, sizeof untouched);
  const cudaResourceViewDesc before = untouched;
  EXPECT_EQ(cudaGetTextureObjectResourceViewDesc(&untouched, object), cudaSuccess);
  EXPECT_EQ(std::memcmp(&untouched, &before, sizeof before), 0);

  CUDA_TEXTURE_DESC driverTexture{};
  ASSERT_EQ(cuTexObjectGetTextureDesc(&driverTexture, object), CUDA_SUCCESS);
  // 66 is CU_TRSF_NORMALIZED_COORDINATES (2) plus CU_TRSF_SEAMLESS_CUBEMAP (0x40). The
  // normalized-float read mode adds no read-as-integer flag (1).
  EXPECT_EQ(driverTexture.flags, 66u);
  EXPECT_EQ(driverTexture.addressMode[0], CU_TR_ADDRESS_MODE_BORDER);
  EXPECT_EQ(driverTexture.filterMode, CU_TR_FILTER_MODE_LINEAR);
  EXPECT_EQ(driverTexture.borderColor[2], 0.5f);
  CUDA_RESOURCE_DESC driverResource;
  // Filled with 0xCD so that any field the query leaves unwritten would show. The flags field must
  // come back as 0.
  std::memset(&driverResource, 0xCD, sizeof driverResource);
  ASSERT_EQ(cuTexObjectGetResourceDesc(&driverResource, object), CUDA_SUCCESS);
  EXPECT_EQ(driverResource.resType, CU_RESOURCE_TYPE_LINEAR);
  EXPECT_EQ(driverResource.res.linear.format, CU_AD_FORMAT_FLOAT);
  EXPECT_EQ(driverResource.res.linear.numChannels, 1u);
  EXPECT_EQ(driverResource.res.linear.sizeInBytes, 512u);
  EXPECT_EQ(driverResource.flags, 0u);
  CUDA_RESOURCE_VIEW_DESC driverView;
  // The driver's view query also leaves its output untouched when no view was given.
  std::memset(&driverView, 0xEF, sizeof driverView);
  const CUDA_RESOURCE_VIEW_DESC driverBefore = driverView;
  EXPECT_EQ(cuTexObjectGetResourceViewDesc(&driverView, object), CUDA_SUCCESS);
  EXPECT_EQ(std::memcmp(&driverView, &driverBefore, sizeof driverView), 0);
  EXPECT_EQ(cuTexObjectDestroy(object), CUDA_SUCCESS);
}

TEST(TextureObjects, DriverDescriptionsAreConverted) {
  // HALF with 2 channels must come back to the runtime as two 16-bit float channels and no third.
  const CUDA_RESOURCE_DESC resource = driverLinear(CU_AD_FORMAT_HALF, 2, 1024);
  CUDA_TEXTURE_DESC texture{};
  // CU_TRSF_READ_AS_INTEGER is converted to cudaReadModeElementType, and normalized coordinates to
  // normalizedCoords 1.
  texture.flags = CU_TRSF_READ_AS_INTEGER | CU_TRSF_NORMALIZED_COORDINATES;
  texture.addressMode[2] = CU_TR_ADDRESS_MODE_MIRROR;
  CUtexObject object = 0;
  ASSERT_EQ(cuTexObjectCreate(&object, &resource, &texture, nullptr), CUDA_SUCCESS);
  cudaResourceDesc runtimeResource{};
  ASSERT_EQ(cudaGetTextureObjectResourceDesc(&runtimeResource, object), cudaSuccess);
  const cudaChannelFormatDesc desc = runtimeResource.res.linear.desc;
  EXPECT_EQ(desc.x, 16);
  EXPECT_EQ(desc.y, 16);
  EXPECT_EQ(desc.z, 0);
  EXPECT_EQ(desc.f, cudaChannelFormatKindFloat);
  cudaTextureDesc runtimeTexture{};
  ASSERT_EQ(cudaGetTextureObjectTextureDesc(&runtimeTexture, object), cudaSuccess);
  EXPECT_EQ(runtimeTexture.readMode, cudaReadModeElementType);
  EXPECT_EQ(runtimeTexture.normalizedCoords, 1);
  EXPECT_EQ(runtimeTexture.addressMode[2], cudaAddressModeMirror);
  EXPECT_EQ(cuTexObjectDestroy(object), CUDA_SUCCESS);

  // An unknown resource type is an array description without a handle, and
  // the output learns the failure.
  CUDA_RESOURCE_DESC unknown{};
  // Type 7 is no resource type the driver handles. object is preset to 123 to show that the failed
  // create writes 0 into it.
  unknown.resType = CUresourcetype(7);
  object = 123;
  EXPECT_EQ(cuTexObjectCreate(&object, &unknown, &texture, nullptr), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(object, 0u);
}

TEST(TextureObjects, ArrayViewsAreKeptAndReadBack) {
  const cudaChannelFormatDesc desc = cudaCreateChannelDesc<short2>();
  cudaArray_t array = nullptr;
  // 64 x 32 short2 texels in 8 layers, seen through a view of layers 2 to 5.
  ASSERT_EQ(cudaMalloc3DArray(&array, &desc, make_cudaExtent(64, 32, 8), cudaArrayLayered), cudaSuccess);
  cudaResourceDesc resource{};
  resource.resType = cudaResourceTypeArray;
  resource.res.array.array = array;
  cudaResourceViewDesc view{};
  view.format = cudaResViewFormatSignedShort2;
  view.width = 64;
  view.height = 32;
  view.firstLayer = 2;
  view.lastLayer = 5;
  const cudaTextureDesc texture{};
  cudaTextureObject_t object = 0;
  ASSERT_EQ(cudaCreateTextureObject(&object, &resource, &texture, &view), cudaSuccess);
  CUDA_RESOURCE_VIEW_DESC driverView{};
  ASSERT_EQ(cuTexObjectGetResourceViewDesc(&driverView, object), CUDA_SUCCESS);
  // The runtime view format comes back as the matching driver constant, and the array comes back
  // as the same pointer.
  EXPECT_EQ(driverView.format, CU_RES_VIEW_FORMAT_SINT_2X16);
  EXPECT_EQ(driverView.firstLayer, 2u);
  EXPECT_EQ(driverView.lastLayer, 5u);
  CUDA_RESOURCE_DESC driverResource{};
  ASSERT_EQ(cuTexObjectGetResourceDesc(&driverResource, object), CUDA_SUCCESS);
  EXPECT_EQ(driverResource.res.array.hArray, reinterpret_cast<CUarray>(array));
  EXPECT_EQ(cudaDestroyTextureObject(object), cudaSuccess);
  EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
}

TEST(TextureObjects, CreateAndDestroyRunOnWithoutKeepingAnything) {
  // 3000 create and destroy rounds, each of which must succeed; the streamed i names the round
  // that did not.
  for (int i = 0; i < 3000; ++i) {
    const cudaTextureObject_t object = create(linearFloats());
    ASSERT_EQ(cudaDestroyTextureObject(object), cudaSuccess) << i;
  }
}

TEST(TextureObjects, ThreadWithoutContextUsesThePrimaryContext) {
  cudaTextureObject_t object = 0;
  // The new thread has no current context, so the runtime create there runs on the primary
  // context. The object is then destroyed from the main thread.
  std::thread([&] { object = create(linearFloats()); }).join();
  ASSERT_NE(object, 0u);
  EXPECT_EQ(cudaDestroyTextureObject(object), cudaSuccess);
}

TEST(TextureObjects, ObjectWhoseContextWentIsEndedWithoutFreeingAgain) {
  ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
  CUcontext context = nullptr;
  // cuCtxCreate makes the new context current, so the next create's object belongs to it.
  ASSERT_EQ(cuCtxCreate(&context, 0, 0), CUDA_SUCCESS);
  const cudaTextureObject_t object = create(linearFloats());
  // The context goes away while its object is still live.
  ASSERT_EQ(cuCtxDestroy(context), CUDA_SUCCESS);
  // Another allocation may take the block's address meanwhile.
  void* other = nullptr;
  ASSERT_EQ(cudaMalloc(&other, 80), cudaSuccess);
  // The first destroy ends the object and the second finds no live object. other must still be
  // readable and freeable afterwards, so ending the object did not free its old address a second
  // time.
  EXPECT_EQ(cudaDestroyTextureObject(object), cudaSuccess);
  EXPECT_EQ(cudaDestroyTextureObject(object), cudaErrorInvalidResourceHandle);
  std::uint8_t bytes[80];
  EXPECT_EQ(cudaMemcpy(bytes, other, sizeof bytes, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(cudaFree(other), cudaSuccess);
}

} // namespace
