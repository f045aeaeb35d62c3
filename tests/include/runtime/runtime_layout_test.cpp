// Binary layout of the runtime API declarations. Applications built against
// the 12.9 runtime pass these records to the runtime, so a size or offset
// that drifts corrupts memory; the checks are static so the build fails.
#include <cuda_runtime.h>
#include <texture_types.h>

#include <cstddef>
#include <cstdint>

#include <gtest/gtest.h>

namespace {

// 12090 encodes 12.9 (major times 1000 plus minor times 10). Both macros must match, so the
// records below follow the 12.9 layout.
static_assert(CUDART_VERSION == 12090);
static_assert(__CUDART_API_VERSION == 12090);
static_assert(sizeof(cudaError_t) == 4);
static_assert(sizeof(cudaUUID_t) == 16);

// The 12.x properties record; 13.0 removed fields and shrank it to 1008 bytes.
static_assert(sizeof(cudaDeviceProp) == 1032);
// name fills the first 256 bytes, so uuid starts at 256. Its 16 bytes put luid at 272, the 8-byte
// luid puts the node mask at 280, and 4 bytes of padding align totalGlobalMem to 288.
static_assert(offsetof(cudaDeviceProp, uuid) == 256);
static_assert(offsetof(cudaDeviceProp, luid) == 272);
static_assert(offsetof(cudaDeviceProp, luidDeviceNodeMask) == 280);
static_assert(offsetof(cudaDeviceProp, totalGlobalMem) == 288);
static_assert(offsetof(cudaDeviceProp, sharedMemPerBlock) == 296);
static_assert(offsetof(cudaDeviceProp, regsPerBlock) == 304);
static_assert(offsetof(cudaDeviceProp, warpSize) == 308);
static_assert(offsetof(cudaDeviceProp, memPitch) == 312);
static_assert(offsetof(cudaDeviceProp, maxThreadsPerBlock) == 320);
// maxThreadsDim is three ints at 324..335, so maxGridSize starts at 336 and ends at 347, putting
// clockRate at 348.
static_assert(offsetof(cudaDeviceProp, maxThreadsDim) == 324);
static_assert(offsetof(cudaDeviceProp, maxGridSize) == 336);
static_assert(offsetof(cudaDeviceProp, clockRate) == 348);
static_assert(offsetof(cudaDeviceProp, totalConstMem) == 352);
static_assert(offsetof(cudaDeviceProp, major) == 360);
static_assert(offsetof(cudaDeviceProp, minor) == 364);
static_assert(offsetof(cudaDeviceProp, textureAlignment) == 368);
static_assert(offsetof(cudaDeviceProp, deviceOverlap) == 384);
static_assert(offsetof(cudaDeviceProp, multiProcessorCount) == 388);
static_assert(offsetof(cudaDeviceProp, computeMode) == 404);
static_assert(offsetof(cudaDeviceProp, maxTexture1D) == 408);
static_assert(offsetof(cudaDeviceProp, maxTexture2DLinear) == 436);
static_assert(offsetof(cudaDeviceProp, maxTextureCubemapLayered) == 504);
static_assert(offsetof(cudaDeviceProp, maxSurfaceCubemapLayered) == 560);
static_assert(offsetof(cudaDeviceProp, surfaceAlignment) == 568);
static_assert(offsetof(cudaDeviceProp, concurrentKernels) == 576);
static_assert(offsetof(cudaDeviceProp, pciBusID) == 584);
static_assert(offsetof(cudaDeviceProp, memoryClockRate) == 608);
static_assert(offsetof(cudaDeviceProp, l2CacheSize) == 616);
static_assert(offsetof(cudaDeviceProp, maxThreadsPerMultiProcessor) == 624);
static_assert(offsetof(cudaDeviceProp, sharedMemPerMultiprocessor) == 640);
static_assert(offsetof(cudaDeviceProp, regsPerMultiprocessor) == 648);
static_assert(offsetof(cudaDeviceProp, singleToDoublePrecisionPerfRatio) == 668);
static_assert(offsetof(cudaDeviceProp, cooperativeMultiDeviceLaunch) == 692);
static_assert(offsetof(cudaDeviceProp, sharedMemPerBlockOptin) == 696);
static_assert(offsetof(cudaDeviceProp, maxBlocksPerMultiProcessor) == 712);
static_assert(offsetof(cudaDeviceProp, reservedSharedMemPerBlock) == 720);
static_assert(offsetof(cudaDeviceProp, gpuDirectRDMAFlushWritesOptions) == 752);
static_assert(offsetof(cudaDeviceProp, ipcEventSupported) == 768);
static_assert(offsetof(cudaDeviceProp, unifiedFunctionPointers) == 776);
// reserved fills bytes 792 up to the 1032-byte end, 240 bytes.
static_assert(offsetof(cudaDeviceProp, reserved) == 792);

// Copies and fills
static_assert(sizeof(cudaPitchedPtr) == 32);
// Each record holds three size_t values, 3 × 8 = 24 bytes.
static_assert(sizeof(cudaExtent) == 24 && sizeof(cudaPos) == 24);
static_assert(sizeof(cudaMemcpy3DParms) == 160);
// The array handle takes bytes 0..7, srcPos (24 bytes) runs to 31 and srcPtr (32 bytes) to 63. The
// destination triple repeats this from 64, extent ends at 151, and kind at 152 is padded to 160.
static_assert(offsetof(cudaMemcpy3DParms, srcPos) == 8);
static_assert(offsetof(cudaMemcpy3DParms, srcPtr) == 32);
static_assert(offsetof(cudaMemcpy3DParms, dstArray) == 64);
static_assert(offsetof(cudaMemcpy3DParms, dstPos) == 72);
static_assert(offsetof(cudaMemcpy3DParms, dstPtr) == 96);
static_assert(offsetof(cudaMemcpy3DParms, extent) == 128);
static_assert(offsetof(cudaMemcpy3DParms, kind) == 152);
static_assert(sizeof(cudaMemcpy3DPeerParms) == 168);
static_assert(offsetof(cudaMemcpy3DPeerParms, srcDevice) == 64);
static_assert(offsetof(cudaMemcpy3DPeerParms, dstDevice) == 136);
static_assert(offsetof(cudaMemcpy3DPeerParms, extent) == 144);
// The 160-byte copy record sits at 16, so the total is 16 + 160 = 176.
static_assert(sizeof(cudaMemcpyNodeParams) == 176 && offsetof(cudaMemcpyNodeParams, copyParams) == 16);
static_assert(sizeof(cudaMemsetParams) == 40);
// After pitch at 8, the 4-byte value and elementSize at 16 and 20 let width start 8-aligned at 24.
// height then ends at 40.
static_assert(offsetof(cudaMemsetParams, pitch) == 8);
static_assert(offsetof(cudaMemsetParams, value) == 16);
static_assert(offsetof(cudaMemsetParams, elementSize) == 20);
static_assert(offsetof(cudaMemsetParams, width) == 24);
static_assert(offsetof(cudaMemsetParams, height) == 32);
static_assert(sizeof(cudaMemsetParamsV2) == 40);
static_assert(sizeof(cudaMemcpyAttributes) == 24);
static_assert(sizeof(cudaMemcpy3DOperand) == 40 && sizeof(cudaMemcpy3DBatchOp) == 112);

// Pointers, interprocess handles, pools
static_assert(sizeof(cudaPointerAttributes) == 24);
// The 4-byte type sits at 0 and device fits beside it at 4. The two pointers follow at 8 and 16.
static_assert(offsetof(cudaPointerAttributes, device) == 4);
static_assert(offsetof(cudaPointerAttributes, devicePointer) == 8);
static_assert(offsetof(cudaPointerAttributes, hostPointer) == 16);
static_assert(sizeof(cudaIpcMemHandle_t) == 64 && sizeof(cudaIpcEventHandle_t) == 64);
static_assert(sizeof(cudaMemLocation) == 8 && sizeof(cudaMemAccessDesc) == 12);
static_assert(sizeof(cudaMemPoolProps) == 88);
static_assert(offsetof(cudaMemPoolProps, location) == 8);
static_assert(offsetof(cudaMemPoolProps, win32SecurityAttributes) == 16);
static_assert(offsetof(cudaMemPoolProps, maxSize) == 24);
static_assert(offsetof(cudaMemPoolProps, usage) == 32);
static_assert(sizeof(cudaMemPoolPtrExportData) == 64);
// dptr takes the record's last 8 bytes: 112 + 8 = 120.
static_assert(sizeof(cudaMemAllocNodeParams) == 120 && offsetof(cudaMemAllocNodeParams, dptr) == 112);

// Launch
static_assert(sizeof(dim3) == 12 && alignof(dim3) == 4);
static_assert(sizeof(cudaFuncAttributes) == 144);
static_assert(offsetof(cudaFuncAttributes, maxThreadsPerBlock) == 24);
static_assert(offsetof(cudaFuncAttributes, maxDynamicSharedSizeBytes) == 44);
static_assert(offsetof(cudaFuncAttributes, requiredClusterWidth) == 56);
static_assert(offsetof(cudaFuncAttributes, nonPortableClusterSizeAllowed) == 72);
static_assert(offsetof(cudaFuncAttributes, reserved) == 76);
static_assert(sizeof(cudaAccessPolicyWindow) == 32 && offsetof(cudaAccessPolicyWindow, hitRatio) == 16);
static_assert(sizeof(cudaLaunchAttributeValue) == 64);
// id is 4 bytes, but the 64-byte union needs 8-byte alignment. So val begins at 8 and the record
// is 8 + 64 = 72 bytes.
static_assert(sizeof(cudaLaunchAttribute) == 72 && offsetof(cudaLaunchAttribute, val) == 8);
static_assert(sizeof(cudaLaunchConfig_t) == 56);
// gridDim and blockDim take 12 bytes each (0..23), so dynamicSmemBytes lands at 24, stream at 32
// and attrs at 40. numAttrs is 4 bytes at 48, and padding rounds the record to 56.
static_assert(offsetof(cudaLaunchConfig_t, dynamicSmemBytes) == 24);
static_assert(offsetof(cudaLaunchConfig_t, stream) == 32);
static_assert(offsetof(cudaLaunchConfig_t, attrs) == 40);
static_assert(offsetof(cudaLaunchConfig_t, numAttrs) == 48);
static_assert(sizeof(cudaKernelNodeParams) == 56);
// The function pointer takes 0..7, gridDim 8..19 and blockDim 20..31. After the 4-byte
// sharedMemBytes at 32, padding puts kernelParams at 40.
static_assert(offsetof(cudaKernelNodeParams, gridDim) == 8);
static_assert(offsetof(cudaKernelNodeParams, blockDim) == 20);
static_assert(offsetof(cudaKernelNodeParams, sharedMemBytes) == 32);
static_assert(offsetof(cudaKernelNodeParams, kernelParams) == 40);
static_assert(offsetof(cudaKernelNodeParams, extra) == 48);
static_assert(sizeof(cudaHostNodeParams) == 16);

// Graphs
static_assert(sizeof(cudaGraphNodeParams) == 256);
// The parameter union begins at 16. reserved2 takes the last 8 bytes: 248 + 8 = 256.
static_assert(offsetof(cudaGraphNodeParams, kernel) == 16);
static_assert(offsetof(cudaGraphNodeParams, reserved2) == 248);
static_assert(sizeof(cudaGraphEdgeData) == 8);
static_assert(sizeof(cudaGraphInstantiateParams) == 32);
static_assert(offsetof(cudaGraphInstantiateParams, result_out) == 24);
static_assert(sizeof(cudaGraphExecUpdateResultInfo) == 24);

// External semaphores (the _v2 records)
static_assert(sizeof(cudaExternalSemaphoreSignalParams) == 144);
static_assert(sizeof(cudaExternalSemaphoreWaitParams) == 144);

// Arrays and textures
static_assert(sizeof(cudaChannelFormatDesc) == 20);
static_assert(sizeof(cudaResourceDesc) == 64);
// resType is padded to 8 and the linear variant's devPtr takes 8..15. The 20-byte channel
// descriptor takes 16..35, so sizeInBytes is aligned up to 40.
static_assert(offsetof(cudaResourceDesc, res.linear.desc) == 16);
static_assert(offsetof(cudaResourceDesc, res.linear.sizeInBytes) == 40);
// In the pitch2D variant, width and height take 40 and 48, so pitchInBytes at 56 ends the 64-byte
// record.
static_assert(offsetof(cudaResourceDesc, res.pitch2D.pitchInBytes) == 56);
static_assert(sizeof(cudaResourceViewDesc) == 48);
static_assert(offsetof(cudaResourceViewDesc, firstMipmapLevel) == 32);
static_assert(sizeof(cudaTextureDesc) == 72);
// Three 4-byte address modes, filterMode, readMode and sRGB fill bytes 0..23. The four-float
// borderColor takes 24..39, then normalizedCoords sits at 40.
static_assert(offsetof(cudaTextureDesc, borderColor) == 24);
static_assert(offsetof(cudaTextureDesc, normalizedCoords) == 40);
static_assert(offsetof(cudaTextureDesc, seamlessCubemap) == 68);
static_assert(offsetof(textureReference, channelDesc) == 20);
static_assert(offsetof(textureReference, sRGB) == 40);
// The runtime keeps a bound texture object's handle in bytes 64..71.
static_assert(offsetof(textureReference, disableTrilinearOptimization) == 64);
// Only a lower bound is checked: the record must reach byte 72 to hold that handle.
static_assert(sizeof(textureReference) >= 72);
static_assert(sizeof(cudaArraySparseProperties) == 48 && sizeof(cudaArrayMemoryRequirements) == 32);

// The runtime reads and writes a device resource as a 44-byte record whose
// SM count is the u32 at byte 16, and copies records whole.
static_assert(sizeof(cudaDevResource) == 44);
static_assert(offsetof(cudaDevResource, sm.smCount) == 16);

// Vector types keep the 12.x alignments (13.0 widened the 4-wide 64-bit ones).
static_assert(alignof(char2) == 2 && alignof(char4) == 4 && sizeof(char3) == 3);
static_assert(alignof(short2) == 4 && alignof(short4) == 8);
// int3 is 12 bytes with 4-byte alignment, unlike int2 and int4, so an int3 array packs with no
// padding.
static_assert(alignof(int2) == 8 && alignof(int4) == 16 && sizeof(int3) == 12 && alignof(int3) == 4);
static_assert(alignof(float2) == 8 && alignof(float4) == 16 && sizeof(float3) == 12);
static_assert(alignof(long2) == 16 && alignof(longlong2) == 16 && alignof(double2) == 16);
static_assert(alignof(double4) == 16 && sizeof(double4) == 32);
static_assert(alignof(ulonglong4) == 16 && alignof(long4) == 16);

// dim3 leaves unset dimensions at 1 and converts to and from uint3.
static_assert(dim3().x == 1 && dim3().y == 1 && dim3().z == 1);
// Each omitted dimension defaults to 1: dim3(7) is 7×1×1 and dim3(7, 2) is 7×2×1.
static_assert(dim3(7).x == 7 && dim3(7).y == 1 && dim3(7, 2).y == 2 && dim3(7, 2).z == 1);
static_assert(dim3(uint3{4, 5, 6}).z == 6);
static_assert(static_cast<uint3>(dim3(4, 5, 6)).y == 5);

TEST(RuntimeHeaderValues, ImplicitStreamsAreReservedHandleValues)
{
    // The implicit streams are compared as integers because they are reserved pointer values, not
    // object addresses.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(cudaStreamLegacy), 1u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(cudaStreamPerThread), 2u);
}

TEST(RuntimeHeaderValues, DescriptorBuildersFillFieldsInOrder)
{
    int storage = 0;
    // The arguments map to ptr, pitch, xsize and ysize in order. The distinct values 256, 64 and 8
    // expose any swap, as 1..6 do for the builders below.
    const cudaPitchedPtr pitched = make_cudaPitchedPtr(&storage, 256, 64, 8);
    EXPECT_EQ(pitched.ptr, &storage);
    EXPECT_EQ(pitched.pitch, 256u);
    EXPECT_EQ(pitched.xsize, 64u);
    EXPECT_EQ(pitched.ysize, 8u);
    const cudaExtent extent = make_cudaExtent(1, 2, 3);
    EXPECT_EQ(extent.width, 1u);
    EXPECT_EQ(extent.height, 2u);
    EXPECT_EQ(extent.depth, 3u);
    const cudaPos pos = make_cudaPos(4, 5, 6);
    EXPECT_EQ(pos.x, 4u);
    EXPECT_EQ(pos.y, 5u);
    EXPECT_EQ(pos.z, 6u);
    // Checking w alone confirms that the fourth argument lands in the last field.
    const float4 v = make_float4(1.0f, 2.0f, 3.0f, 4.0f);
    EXPECT_EQ(v.w, 4.0f);
}

} // namespace
