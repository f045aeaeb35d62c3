// Texture references: runtime references bound and unbound through texture
// objects kept in the application's record, and the driver's reference
// records with their getters.
#include <cuda.h>
#include <cuda_runtime.h>

#include <cstdint>
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logged_errors.h"

namespace {

using quorvane::test::loggedSince;
using quorvane::test::logPosition;

// Deprecated entry points are what these tests are about.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

void* referenceMemory() {
  // One 64 KiB allocation made on first use and kept for the process. Its unoffset address binds
  // successfully, so it passes the 256-byte alignment check.
  static void* memory = [] {
    void* p = nullptr;
    EXPECT_EQ(cudaMalloc(&p, 1 << 16), cudaSuccess);
    return p;
  }();
  return memory;
}

// A bound runtime reference keeps its texture object's handle in bytes 64 to 71 of the
// application's textureReference record; 0 there means unbound.
cudaTextureObject_t boundObject(const textureReference& ref) {
  cudaTextureObject_t handle = 0;
  std::memcpy(&handle, reinterpret_cast<const char*>(&ref) + 64, sizeof handle);
  return handle;
}

// One 32-bit float channel, so 1024 bytes is 256 texels.
const cudaChannelFormatDesc floats = {32, 0, 0, 0, cudaChannelFormatKindFloat};

TEST(TextureReferences, BindingAgainReplacesTheObject) {
  textureReference ref{};
  size_t offset = 77;
  ASSERT_EQ(cudaBindTexture(&offset, &ref, referenceMemory(), &floats, 1024), cudaSuccess);
  // The offset must still read 77 after the linear bind.
  EXPECT_EQ(offset, 77u);
  const cudaTextureObject_t first = boundObject(ref);
  ASSERT_NE(first, 0u);
  // Rebinding as 16 x 4 pitched floats with a 256-byte pitch replaces the bound object with a
  // pitched one.
  ASSERT_EQ(cudaBindTexture2D(nullptr, &ref, referenceMemory(), &floats, 16, 4, 256), cudaSuccess);
  const cudaTextureObject_t second = boundObject(ref);
  ASSERT_NE(second, 0u);
  cudaResourceDesc resource{};
  ASSERT_EQ(cudaGetTextureObjectResourceDesc(&resource, second), cudaSuccess);
  EXPECT_EQ(resource.resType, cudaResourceTypePitch2D);
  // When a new handle is issued, the old object must be gone. An equal handle may be the same
  // block reused, so it is not checked.
  if (first != second) {
    EXPECT_EQ(cudaGetTextureObjectResourceDesc(&resource, first), cudaErrorInvalidResourceHandle);
  }
  EXPECT_EQ(cudaUnbindTexture(&ref), cudaSuccess);
  // Unbinding clears the stored handle and ends the object. A second unbind of the already unbound
  // reference still succeeds.
  EXPECT_EQ(boundObject(ref), 0u);
  EXPECT_EQ(cudaGetTextureObjectResourceDesc(&resource, second), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaUnbindTexture(&ref), cudaSuccess);
}

TEST(TextureReferences, ObjectTakesTheReferencesAddressingAndCoordinates) {
  textureReference ref{};
  ref.normalized = 1;
  ref.filterMode = cudaFilterModeLinear;
  ref.addressMode[0] = cudaAddressModeBorder;
  ref.addressMode[1] = cudaAddressModeClamp;
  ref.addressMode[2] = cudaAddressModeWrap;
  ref.sRGB = 1;  // not used by binding
  ref.mipmapLevelBias = 3.0f;
  ASSERT_EQ(cudaBindTexture(nullptr, &ref, referenceMemory(), &floats, 1024), cudaSuccess);
  cudaTextureDesc texture{};
  ASSERT_EQ(cudaGetTextureObjectTextureDesc(&texture, boundObject(ref)), cudaSuccess);
  EXPECT_EQ(texture.normalizedCoords, 1);
  EXPECT_EQ(texture.filterMode, cudaFilterModeLinear);
  EXPECT_EQ(texture.addressMode[0], cudaAddressModeBorder);
  EXPECT_EQ(texture.addressMode[1], cudaAddressModeClamp);
  EXPECT_EQ(texture.addressMode[2], cudaAddressModeWrap);
  // The read mode is not taken from the reference, and sRGB and mipmapLevelBias come back as 0 in
  // the object.
  EXPECT_EQ(texture.readMode, cudaReadModeElementType);
  EXPECT_EQ(texture.sRGB, 0);
  EXPECT_EQ(texture.mipmapLevelBias, 0.0f);
  EXPECT_EQ(cudaUnbindTexture(&ref), cudaSuccess);
}

TEST(TextureReferences, ArraysBindWithTheirOwnFormat) {
  cudaArray_t array = nullptr;
  ASSERT_EQ(cudaMallocArray(&array, &floats, 16, 16), cudaSuccess);
  // A 12-bit signed description that binding ignores; the object's array keeps its own float
  // format.
  const cudaChannelFormatDesc wrong = {12, 0, 0, 0, cudaChannelFormatKindSigned};
  textureReference ref{};
  ASSERT_EQ(cudaBindTextureToArray(&ref, array, &wrong), cudaSuccess);
  cudaResourceDesc resource{};
  ASSERT_EQ(cudaGetTextureObjectResourceDesc(&resource, boundObject(ref)), cudaSuccess);
  EXPECT_EQ(resource.resType, cudaResourceTypeArray);
  EXPECT_EQ(resource.res.array.array, array);
  cudaChannelFormatDesc format{};
  ASSERT_EQ(cudaGetChannelDesc(&format, resource.res.array.array), cudaSuccess);
  EXPECT_EQ(format.x, floats.x);
  EXPECT_EQ(format.f, floats.f);
  EXPECT_EQ(cudaUnbindTexture(&ref), cudaSuccess);
  EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
}

TEST(TextureReferences, MipmappedArraysBind) {
  cudaMipmappedArray_t mipmapped = nullptr;
  // 32 x 32 floats in 3 levels. A null format description is accepted for mipmapped arrays.
  ASSERT_EQ(cudaMallocMipmappedArray(&mipmapped, &floats, make_cudaExtent(32, 32, 0), 3, 0), cudaSuccess);
  textureReference ref{};
  ASSERT_EQ(cudaBindTextureToMipmappedArray(&ref, mipmapped, nullptr), cudaSuccess);
  cudaResourceDesc resource{};
  ASSERT_EQ(cudaGetTextureObjectResourceDesc(&resource, boundObject(ref)), cudaSuccess);
  EXPECT_EQ(resource.resType, cudaResourceTypeMipmappedArray);
  EXPECT_EQ(cudaUnbindTexture(&ref), cudaSuccess);
  EXPECT_EQ(cudaFreeMipmappedArray(mipmapped), cudaSuccess);
}

TEST(TextureReferences, FailedBindLeavesTheReferenceUnbound) {
  textureReference ref{};
  ASSERT_EQ(cudaBindTexture(nullptr, &ref, referenceMemory(), &floats, 1024), cudaSuccess);
  const std::uint32_t position = logPosition();
  // A bind that fails the alignment check also drops the earlier binding.
  EXPECT_EQ(cudaBindTexture(nullptr, &ref, static_cast<char*>(referenceMemory()) + 0x80, &floats, 1024),
            cudaErrorInvalidValue);
  EXPECT_THAT(loggedSince(position), ::testing::HasSubstr("Texture buffer address is not 256-byte aligned"));
  EXPECT_EQ(boundObject(ref), 0u);
  // 6 bytes is not a whole number of floats; this bind is refused too and leaves the reference
  // unbound.
  EXPECT_EQ(cudaBindTexture(nullptr, &ref, referenceMemory(), &floats, 6), cudaErrorInvalidValue);
  EXPECT_EQ(boundObject(ref), 0u);
}

TEST(TextureReferences, RefusedEntryPoints) {
  const std::uint32_t position = logPosition();
  const textureReference* ref = nullptr;
  // Both entry points are refused as not supported and log "Not implemented". Unbinding a null
  // reference is an invalid value instead.
  EXPECT_EQ(cudaGetTextureReference(&ref, nullptr), cudaErrorNotSupported);
  size_t offset = 0;
  EXPECT_EQ(cudaGetTextureAlignmentOffset(&offset, nullptr), cudaErrorNotSupported);
  EXPECT_THAT(loggedSince(position), ::testing::HasSubstr("Not implemented"));
  EXPECT_EQ(cudaUnbindTexture(nullptr), cudaErrorInvalidValue);
}

TEST(DriverTextureReferences, NewRecordsAreUnboundWithDefaultModes) {
  ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
  CUtexref ref = nullptr;
  ASSERT_EQ(cuTexRefCreate(&ref), CUDA_SUCCESS);
  const std::uint32_t position = logPosition();
  CUdeviceptr address = 0;
  // A new record has neither an address nor an array. A null record gets the same status and text,
  // not an invalid handle.
  EXPECT_EQ(cuTexRefGetAddress_v2(&address, ref), CUDA_ERROR_INVALID_VALUE);
  CUarray array = nullptr;
  EXPECT_EQ(cuTexRefGetArray(&array, ref), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuTexRefGetAddress_v2(&address, nullptr), CUDA_ERROR_INVALID_VALUE);
  EXPECT_THAT(loggedSince(position), ::testing::HasSubstr("hTexRef not initialized/bound"));
  // Dimensions 0 to 2 default to wrap and dimension 3 is out of range. Filtering defaults to
  // point, and destroying null succeeds.
  for (int dim = 0; dim < 3; ++dim) {
    CUaddress_mode mode = CU_TR_ADDRESS_MODE_BORDER;
    EXPECT_EQ(cuTexRefGetAddressMode(&mode, ref, dim), CUDA_SUCCESS);
    EXPECT_EQ(mode, CU_TR_ADDRESS_MODE_WRAP);
  }
  CUaddress_mode mode;
  EXPECT_EQ(cuTexRefGetAddressMode(&mode, ref, 3), CUDA_ERROR_INVALID_VALUE);
  CUfilter_mode filter = CU_TR_FILTER_MODE_LINEAR;
  EXPECT_EQ(cuTexRefGetFilterMode(&filter, ref), CUDA_SUCCESS);
  EXPECT_EQ(filter, CU_TR_FILTER_MODE_POINT);
  EXPECT_EQ(cuTexRefDestroy(ref), CUDA_SUCCESS);
  EXPECT_EQ(cuTexRefDestroy(nullptr), CUDA_SUCCESS);
}

// A runtime reference lives in the application's memory: the driver's
// entry points refuse it as they refuse any pointer that is not one of their
// records, and leave it and its binding alone.
TEST(DriverTextureReferences, ARuntimeReferenceIsNoDriverReference) {
  textureReference ref{};
  ASSERT_EQ(cudaBindTexture(nullptr, &ref, referenceMemory(), &floats, 1024), cudaSuccess);
  const cudaTextureObject_t bound = boundObject(ref);
  // The address of the application's record, passed to the driver as if it were one of the
  // driver's handles.
  const CUtexref asDriver = reinterpret_cast<CUtexref>(&ref);
  const std::uint32_t position = logPosition();
  CUdeviceptr address = 0;
  EXPECT_EQ(cuTexRefGetAddress_v2(&address, asDriver), CUDA_ERROR_INVALID_HANDLE);
  // 0x1 is a sentinel: failed getters must leave their outputs untouched, just as address stays 0.
  CUarray array = reinterpret_cast<CUarray>(0x1);
  EXPECT_EQ(cuTexRefGetArray(&array, asDriver), CUDA_ERROR_INVALID_HANDLE);
  EXPECT_EQ(cuTexRefDestroy(asDriver), CUDA_ERROR_INVALID_HANDLE);
  EXPECT_THAT(loggedSince(position), ::testing::HasSubstr("`hTexRef` is not a live texture reference"));
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(array, reinterpret_cast<CUarray>(0x1));
  // The binding and its object survive the refused driver calls and can still be queried and
  // unbound.
  EXPECT_EQ(boundObject(ref), bound);
  cudaResourceDesc resource{};
  EXPECT_EQ(cudaGetTextureObjectResourceDesc(&resource, bound), cudaSuccess);
  EXPECT_EQ(cudaUnbindTexture(&ref), cudaSuccess);
}

} // namespace
