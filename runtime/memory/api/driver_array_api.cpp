// The driver's CUDA array entry points: its descriptors converted to and
// from the runtime's channel descriptors around the runtime's array bodies.
#include <functional>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/api_call.h"
#include "memory/api/array_operations.h"
#include "memory/array_formats.h"

namespace veldo::cuda {
namespace {

// Code 1 naming the null argument, in the same form as the copy bodies' null checks.
void throwNull(const char* name) { throw quorvane::ApiError(cudaErrorInvalidValue, "`%s` is null", name); }

// The body runs inside the shared frame, and the frame's numeric result is returned as a CUresult.
CUresult driverCall(const char* apiName, std::function<void()> body) {
  return static_cast<CUresult>(quorvane::runApiCall(apiName, body, 0));
}

/// The one-channel-count, one-size descriptor of a driver array.
struct DriverArray {
  // Depth is 0 for descriptors that have no depth field, and flags are 0 for those that have no
  // flags field.
  std::uint64_t width, height, depth;
  CUarray_format format;
  unsigned numChannels, flags;
};

DriverArray describe(CUarray hArray) {
  // liveArray gives a use of the array while its extent, flags and format are read. The runtime
  // channel descriptor is converted back into a driver format and a channel count.
  const quorvane::ArrayUse array = liveArray(hArray);
  auto [format, channels] = quorvane::arrayFormatFromChannelDesc(array->format);
  return {array->width, array->height, array->depth, format, channels, array->flags};
}

template <typename Descriptor> DriverArray shapeOf(const Descriptor& d) {
  // The requires-expression picks the branch at compile time. Two-dimensional descriptors lack
  // Depth and Flags, so they get depth 0 and flags 0.
  if constexpr (requires { d.Depth; })
    return {d.Width, d.Height, d.Depth, d.Format, d.NumChannels, d.Flags};
  else
    return {d.Width, d.Height, 0, d.Format, d.NumChannels, 0};
}

/// Either version of either descriptor: checked and converted, then the
/// runtime's creation body.
template <typename Descriptor> void createArray(CUarray* pHandle, const Descriptor* descriptor, bool threeDimensional) {
  // The checks run in argument order, so a call with both arguments null names pHandle.
  if (!pHandle) throwNull("pHandle");
  if (!descriptor) throwNull("pAllocateArray");
  const DriverArray shape = shapeOf(*descriptor);
  cudaChannelFormatDesc desc;
  // A driver format and channel count with no runtime channel descriptor fail here, before
  // anything is allocated.
  quorvane::channelDescFromArrayFormat(&desc, shape.format, shape.numChannels, "array");
  // The driver handle output is written as the runtime's cudaArray_t output, so the new runtime
  // array handle is itself the driver handle.
  auto* array = reinterpret_cast<cudaArray_t*>(pHandle);
  // A 2D creation passes depth 0 and flags 0 explicitly and is reported as cudaMallocArray. A 3D
  // creation passes the descriptor's depth and flags under cudaMalloc3DArray.
  if (threeDimensional)
    mallocArray(array, &desc, shape.width, shape.height, shape.depth, shape.flags, "cudaMalloc3DArray");
  else
    mallocArray(array, &desc, shape.width, shape.height, 0, 0, "cudaMallocArray");
}

/// Either version of either descriptor; the first versions get the low 32
/// bits of the extent.
template <typename Descriptor> void writeDescriptor(Descriptor* out, CUarray hArray) {
  // The output is checked before the array is looked up, so a null output with a dead handle
  // reports the output.
  if (!out) throwNull("pArrayDescriptor");
  const DriverArray shape = describe(hArray);
  using Extent = decltype(out->Width);
  // The descriptor is built in a local and stored whole, so any field that is not set is zero.
  // *out is written only after describe has succeeded.
  Descriptor result{};
  result.Width = static_cast<Extent>(shape.width);
  result.Height = static_cast<Extent>(shape.height);
  // Only 3D descriptors carry Depth and Flags.
  if constexpr (requires { result.Depth; }) {
    result.Depth = static_cast<Extent>(shape.depth);
    result.Flags = shape.flags;
  }
  result.Format = shape.format;
  result.NumChannels = shape.numChannels;
  *out = result;
}

} // namespace
} // namespace veldo::cuda

using namespace veldo::cuda;

extern "C" {

// The v2 and v1 entry points share one body through the template; only the descriptor type
// differs.
QUORVANE_EXPORT CUresult cuArrayCreate_v2(CUarray* pHandle, const CUDA_ARRAY_DESCRIPTOR* pAllocateArray) {
  return driverCall("cuArrayCreate", [=] { createArray(pHandle, pAllocateArray, false); });
}

QUORVANE_EXPORT CUresult cuArrayCreate(CUarray* pHandle, const CUDA_ARRAY_DESCRIPTOR_v1* pAllocateArray) {
  return driverCall("cuArrayCreate", [=] { createArray(pHandle, pAllocateArray, false); });
}

QUORVANE_EXPORT CUresult cuArray3DCreate_v2(CUarray* pHandle, const CUDA_ARRAY3D_DESCRIPTOR* pAllocateArray) {
  return driverCall("cuArray3DCreate", [=] { createArray(pHandle, pAllocateArray, true); });
}

QUORVANE_EXPORT CUresult cuArray3DCreate(CUarray* pHandle, const CUDA_ARRAY3D_DESCRIPTOR_v1* pAllocateArray) {
  return driverCall("cuArray3DCreate", [=] { createArray(pHandle, pAllocateArray, true); });
}

QUORVANE_EXPORT CUresult cuArrayDestroy(CUarray hArray) {
  // The driver handle is the runtime array handle, so destruction goes straight to freeArray.
  return driverCall("cuArrayDestroy", [=] { freeArray(reinterpret_cast<cudaArray_t>(hArray)); });
}

QUORVANE_EXPORT CUresult cuArrayGetDescriptor_v2(CUDA_ARRAY_DESCRIPTOR* pArrayDescriptor, CUarray hArray) {
  return driverCall("cuArrayGetDescriptor_v2", [=] { writeDescriptor(pArrayDescriptor, hArray); });
}

QUORVANE_EXPORT CUresult cuArrayGetDescriptor(CUDA_ARRAY_DESCRIPTOR_v1* pArrayDescriptor, CUarray hArray) {
  return driverCall("cuArrayGetDescriptor", [=] { writeDescriptor(pArrayDescriptor, hArray); });
}

QUORVANE_EXPORT CUresult cuArray3DGetDescriptor_v2(CUDA_ARRAY3D_DESCRIPTOR* pArrayDescriptor, CUarray hArray) {
  return driverCall("cuArray3DGetDescriptor_v2", [=] { writeDescriptor(pArrayDescriptor, hArray); });
}

QUORVANE_EXPORT CUresult cuArray3DGetDescriptor(CUDA_ARRAY3D_DESCRIPTOR_v1* pArrayDescriptor, CUarray hArray) {
  return driverCall("cuArray3DGetDescriptor", [=] { writeDescriptor(pArrayDescriptor, hArray); });
}

QUORVANE_EXPORT CUresult cuMipmappedArrayCreate(CUmipmappedArray* pHandle,
                                                const CUDA_ARRAY3D_DESCRIPTOR* pMipmappedArrayDesc,
                                                unsigned int numMipmapLevels) {
  // Unlike the other entry points here, this one runs inline with a by-reference lambda rather
  // than through driverCall.
  return static_cast<CUresult>(quorvane::runApiCallInline("cuMipmappedArrayCreate", [&] {
    if (!pHandle) throwNull("pHandle");
    if (!pMipmappedArrayDesc) throwNull("pMipmappedArrayDesc");
    const CUDA_ARRAY3D_DESCRIPTOR& d = *pMipmappedArrayDesc;
    cudaChannelFormatDesc desc;
    // Depth and flags come straight from the descriptor, and a conversion failure names
    // pMipmappedArrayDesc.
    quorvane::channelDescFromArrayFormat(&desc, d.Format, d.NumChannels, "pMipmappedArrayDesc");
    mallocMipmappedArray(reinterpret_cast<cudaMipmappedArray_t*>(pHandle), &desc,
                         cudaExtent{d.Width, d.Height, d.Depth}, numMipmapLevels, d.Flags);
  }));
}

QUORVANE_EXPORT CUresult cuMipmappedArrayGetLevel(CUarray* pLevelArray, CUmipmappedArray hMipmappedArray,
                                                  unsigned int level) {
  return static_cast<CUresult>(quorvane::runApiCallInline("cuMipmappedArrayGetLevel", [&] {
    // The output and the handle go unchanged to getMipmappedArrayLevel, which performs every check
    // for this call.
    getMipmappedArrayLevel(reinterpret_cast<cudaArray_t*>(pLevelArray), hMipmappedArray, level);
  }));
}

QUORVANE_EXPORT CUresult cuMipmappedArrayDestroy(CUmipmappedArray hMipmappedArray) {
  return static_cast<CUresult>(
      quorvane::runApiCallInline("cuMipmappedArrayDestroy", [&] { freeMipmappedArray(hMipmappedArray); }));
}

QUORVANE_EXPORT CUresult cuArrayGetPlane(CUarray* pPlaneArray, CUarray hArray, unsigned int planeIdx) {
  // The plane output is handed over as a void** of the driver handle type.
  return driverCall("cuArrayGetPlane", [=] { arrayPlane(reinterpret_cast<void**>(pPlaneArray), hArray, planeIdx); });
}

QUORVANE_EXPORT CUresult cuArrayGetMemoryRequirements(CUDA_ARRAY_MEMORY_REQUIREMENTS* memoryRequirements,
                                                      CUarray array, CUdevice device) {
  // The driver's requirement record, array handle and device number go unchanged to the runtime
  // body.
  return driverCall("cuArrayGetMemoryRequirements",
                    [=] { arrayMemoryRequirements(memoryRequirements, array, device); });
}

QUORVANE_EXPORT CUresult cuMipmappedArrayGetMemoryRequirements(CUDA_ARRAY_MEMORY_REQUIREMENTS* memoryRequirements,
                                                               CUmipmappedArray mipmap, CUdevice device) {
  return driverCall("cuMipmappedArrayGetMemoryRequirements",
                    [=] { mipmappedArrayMemoryRequirements(memoryRequirements, mipmap, device); });
}

QUORVANE_EXPORT CUresult cuArrayGetSparseProperties(CUDA_ARRAY_SPARSE_PROPERTIES* sparseProperties, CUarray array) {
  // The sparse property record and the handle go unchanged to the runtime body; the mipmapped form
  // below works the same way.
  return driverCall("cuArrayGetSparseProperties", [=] { arraySparseProperties(sparseProperties, array); });
}

QUORVANE_EXPORT CUresult cuMipmappedArrayGetSparseProperties(CUDA_ARRAY_SPARSE_PROPERTIES* sparseProperties,
                                                             CUmipmappedArray mipmap) {
  return driverCall("cuMipmappedArrayGetSparseProperties",
                    [=] { mipmappedArraySparseProperties(sparseProperties, mipmap); });
}

} // extern "C"
