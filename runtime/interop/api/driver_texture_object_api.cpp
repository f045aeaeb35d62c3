// The driver's texture-object entry points: its descriptions converted to
// the runtime's and back around the runtime's texture-object bodies.
#include <functional>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "interop/api/interop_api_call.h"
#include "interop/api/texture_operations.h"
#include "memory/array_formats.h"

namespace veldo::cuda {
namespace {


// Short names for the driver's flag bits, used by the conversions in both directions.
constexpr unsigned readAsInteger = CU_TRSF_READ_AS_INTEGER;
constexpr unsigned normalizedCoordinates = CU_TRSF_NORMALIZED_COORDINATES;
constexpr unsigned srgb = CU_TRSF_SRGB;
constexpr unsigned disableTrilinear = CU_TRSF_DISABLE_TRILINEAR_OPTIMIZATION;
constexpr unsigned seamlessCubemap = CU_TRSF_SEAMLESS_CUBEMAP;

/// The texture flags the runtime's description can carry. A seamless
/// cubemap is judged by the runtime's validation, as for its own callers.
void checkTextureFlags(unsigned flags) {
  // Any bit outside these five is refused through refuseValue before a texture object is made.
  constexpr unsigned known = readAsInteger | normalizedCoordinates | srgb | disableTrilinear | seamlessCubemap;
  if (flags & ~known) quorvane::refuseValue("pTexDesc->flags is not valid");
  // This flag passes the mask but is refused with cudaErrorNotSupported, so it never reaches the
  // runtime description.
  if (flags & disableTrilinear)
    throw quorvane::ApiError(cudaErrorNotSupported, "%s",
                             "CU_TRSF_DISABLE_TRILINEAR_OPTIMIZATION for pTexDesc->flags is not yet implemented");
}

/// Any other resource type stays an array description without a handle,
/// which the channel-format check refuses.
cudaResourceDesc runtimeResource(const CUDA_RESOURCE_DESC& in) {
  // Zero-initialised, so fields that the chosen type does not set stay zero, both in the union and
  // elsewhere.
  cudaResourceDesc out{};
  // Only the four driver types below are converted; no other case is handled.
  switch (in.resType) {
  case CU_RESOURCE_TYPE_ARRAY:
    out.resType = cudaResourceTypeArray;
    // The driver handle is reinterpreted as the runtime's, not looked up; the texture-object body
    // receives it as is.
    out.res.array.array = reinterpret_cast<cudaArray_t>(in.res.array.hArray);
    break;
  case CU_RESOURCE_TYPE_MIPMAPPED_ARRAY:
    out.resType = cudaResourceTypeMipmappedArray;
    out.res.mipmap.mipmap = reinterpret_cast<cudaMipmappedArray_t>(in.res.mipmap.hMipmappedArray);
    break;
  case CU_RESOURCE_TYPE_LINEAR:
    out.resType = cudaResourceTypeLinear;
    out.res.linear.devPtr = reinterpret_cast<void*>(in.res.linear.devPtr);
    // Converts the driver's format and channel count into the runtime channel descriptor; the text
    // names the field for its messages.
    quorvane::channelDescFromArrayFormat(&out.res.linear.desc, in.res.linear.format, in.res.linear.numChannels,
                                         "pResDesc->res.linear");
    out.res.linear.sizeInBytes = in.res.linear.sizeInBytes;
    break;
  case CU_RESOURCE_TYPE_PITCH2D:
    out.resType = cudaResourceTypePitch2D;
    out.res.pitch2D.devPtr = reinterpret_cast<void*>(in.res.pitch2D.devPtr);
    quorvane::channelDescFromArrayFormat(&out.res.pitch2D.desc, in.res.pitch2D.format, in.res.pitch2D.numChannels,
                                         "pResDesc->res.pitch2D");
    out.res.pitch2D.width = in.res.pitch2D.width;
    out.res.pitch2D.height = in.res.pitch2D.height;
    out.res.pitch2D.pitchInBytes = in.res.pitch2D.pitchInBytes;
    break;
  }
  return out;
}

cudaTextureDesc runtimeTexture(const CUDA_TEXTURE_DESC& in) {
  cudaTextureDesc out{};
  // The mode casts keep the driver's numeric values as the runtime's enum values.
  for (int axis = 0; axis < 3; ++axis) out.addressMode[axis] = static_cast<cudaTextureAddressMode>(in.addressMode[axis]);
  out.filterMode = static_cast<cudaTextureFilterMode>(in.filterMode);
  // The driver has one flag where the runtime has a read mode: set means element type, clear means
  // normalised float.
  out.readMode = (in.flags & readAsInteger) ? cudaReadModeElementType : cudaReadModeNormalizedFloat;
  out.sRGB = (in.flags & srgb) != 0;
  out.normalizedCoords = (in.flags & normalizedCoordinates) != 0;
  out.seamlessCubemap = (in.flags & seamlessCubemap) != 0;
  // The border colour is copied channel by channel between the two float arrays.
  for (int c = 0; c < 4; ++c) out.borderColor[c] = in.borderColor[c];
  out.maxAnisotropy = in.maxAnisotropy;
  out.mipmapFilterMode = static_cast<cudaTextureFilterMode>(in.mipmapFilterMode);
  out.mipmapLevelBias = in.mipmapLevelBias;
  out.minMipmapLevelClamp = in.minMipmapLevelClamp;
  out.maxMipmapLevelClamp = in.maxMipmapLevelClamp;
  return out;
}

/// The views of the two APIs have the same fields.
template <typename Out, typename In> Out convertView(const In& in) {
  // Value-initialised, then filled field by field; only the format needs a cast between the two
  // enum types.
  Out out{};
  out.format = static_cast<decltype(out.format)>(in.format);
  out.width = in.width;
  out.height = in.height;
  out.depth = in.depth;
  out.firstMipmapLevel = in.firstMipmapLevel;
  out.lastMipmapLevel = in.lastMipmapLevel;
  out.firstLayer = in.firstLayer;
  out.lastLayer = in.lastLayer;
  return out;
}

void createFromDriver(CUtexObject* pTexObject, const CUDA_RESOURCE_DESC* pResDesc, const CUDA_TEXTURE_DESC* pTexDesc,
                      const CUDA_RESOURCE_VIEW_DESC* pResViewDesc) {
  // The null checks and the flag check run before the try block, so when they refuse, the caller's
  // *pTexObject is left unchanged.
  quorvane::checkNotNull(pTexObject, "pTexObject");
  quorvane::checkNotNull(pResDesc, "pResDesc");
  quorvane::checkNotNull(pTexDesc, "pTexDesc");
  checkTextureFlags(pTexDesc->flags);
  // The new handle is kept local and stored only after creation returns.
  cudaTextureObject_t handle = 0;
  try {
    const cudaResourceDesc resource = runtimeResource(*pResDesc);
    const cudaTextureDesc texture = runtimeTexture(*pTexDesc);
    cudaResourceViewDesc view{};
    // The view is converted only when one is given; with null, the body gets a null view pointer,
    // not a zeroed one.
    if (pResViewDesc) view = convertView<cudaResourceViewDesc>(*pResViewDesc);
    createTextureObject(&handle, &resource, &texture, pResViewDesc ? &view : nullptr);
  } catch (...) {
    *pTexObject = 0;
    throw;
  }
  *pTexObject = handle;
}

CUDA_RESOURCE_DESC driverResource(const cudaResourceDesc& in) {
  CUDA_RESOURCE_DESC out{};
  // The type is cast by number and decides which union member is filled below.
  out.resType = static_cast<CUresourcetype>(in.resType);
  switch (in.resType) {
  case cudaResourceTypeLinear: {
    // Linear and pitched resources turn their channel descriptor back into a driver format and
    // channel count.
    const auto [format, channels] = quorvane::arrayFormatFromChannelDesc(in.res.linear.desc);
    out.res.linear.devPtr = reinterpret_cast<CUdeviceptr>(in.res.linear.devPtr);
    out.res.linear.format = format;
    out.res.linear.numChannels = channels;
    out.res.linear.sizeInBytes = in.res.linear.sizeInBytes;
    break;
  }
  case cudaResourceTypePitch2D: {
    const auto [format, channels] = quorvane::arrayFormatFromChannelDesc(in.res.pitch2D.desc);
    out.res.pitch2D.devPtr = reinterpret_cast<CUdeviceptr>(in.res.pitch2D.devPtr);
    out.res.pitch2D.format = format;
    out.res.pitch2D.numChannels = channels;
    out.res.pitch2D.width = in.res.pitch2D.width;
    out.res.pitch2D.height = in.res.pitch2D.height;
    out.res.pitch2D.pitchInBytes = in.res.pitch2D.pitchInBytes;
    break;
  }
  // Arrays, mipmapped arrays and any other type copy only the handle word of the union.
  default:
    // The array and mipmapped-array handles share the first word.
    out.res.array.hArray = reinterpret_cast<CUarray>(in.res.array.array);
    break;
  }
  return out;
}

CUDA_TEXTURE_DESC driverTexture(const cudaTextureDesc& in) {
  CUDA_TEXTURE_DESC out{};
  for (int axis = 0; axis < 3; ++axis) out.addressMode[axis] = static_cast<CUaddress_mode>(in.addressMode[axis]);
  out.filterMode = static_cast<CUfilter_mode>(in.filterMode);
  // Each runtime field sets one driver bit; e.g. an element-type read with normalised coordinates
  // gives CU_TRSF_READ_AS_INTEGER | CU_TRSF_NORMALIZED_COORDINATES.
  out.flags = (in.readMode == cudaReadModeElementType ? readAsInteger : 0) |
              (in.normalizedCoords ? normalizedCoordinates : 0) | (in.sRGB ? srgb : 0) |
              (in.disableTrilinearOptimization ? disableTrilinear : 0) | (in.seamlessCubemap ? seamlessCubemap : 0);
  out.maxAnisotropy = in.maxAnisotropy;
  out.mipmapFilterMode = static_cast<CUfilter_mode>(in.mipmapFilterMode);
  out.mipmapLevelBias = in.mipmapLevelBias;
  out.minMipmapLevelClamp = in.minMipmapLevelClamp;
  out.maxMipmapLevelClamp = in.maxMipmapLevelClamp;
  for (int c = 0; c < 4; ++c) out.borderColor[c] = in.borderColor[c];
  return out;
}

} // namespace
} // namespace veldo::cuda

extern "C" {

QUORVANE_EXPORT CUresult cuTexObjectCreate(CUtexObject* pTexObject, const CUDA_RESOURCE_DESC* pResDesc,
                                           const CUDA_TEXTURE_DESC* pTexDesc,
                                           const CUDA_RESOURCE_VIEW_DESC* pResViewDesc) {
  // Each entry point runs its body inside driverApiCall under the API name and returns the
  // CUresult it gives back.
  return veldo::cuda::driverApiCall("cuTexObjectCreate", [=] { veldo::cuda::createFromDriver(pTexObject, pResDesc, pTexDesc, pResViewDesc); });
}

QUORVANE_EXPORT CUresult cuTexObjectDestroy(CUtexObject texObject) {
  // Destruction needs no conversion: the driver handle goes straight to the runtime's body.
  return veldo::cuda::driverApiCall("cuTexObjectDestroy", [=] { quorvane::destroyTextureObject(texObject); });
}

QUORVANE_EXPORT CUresult cuTexObjectGetResourceDesc(CUDA_RESOURCE_DESC* pResDesc, CUtexObject texObject) {
  return veldo::cuda::driverApiCall("cuTexObjectGetResourceDesc", [=] {
    // The lookup receives the output pointer and its name along with the handle; the descriptions
    // it returns are the runtime's.
    const quorvane::TextureObject object = veldo::cuda::queriedTextureObject(texObject, pResDesc, "pResDesc");
    *pResDesc = veldo::cuda::driverResource(object.resource);
  });
}

QUORVANE_EXPORT CUresult cuTexObjectGetResourceViewDesc(CUDA_RESOURCE_VIEW_DESC* pResViewDesc, CUtexObject texObject) {
  return veldo::cuda::driverApiCall("cuTexObjectGetResourceViewDesc", [=] {
    const quorvane::TextureObject object = veldo::cuda::queriedTextureObject(texObject, pResViewDesc, "pResViewDesc");
    // An object made without a view leaves the caller's view description untouched.
    if (object.hasView) *pResViewDesc = veldo::cuda::convertView<CUDA_RESOURCE_VIEW_DESC>(object.view);
  });
}

QUORVANE_EXPORT CUresult cuTexObjectGetTextureDesc(CUDA_TEXTURE_DESC* pTexDesc, CUtexObject texObject) {
  return veldo::cuda::driverApiCall("cuTexObjectGetTextureDesc", [=] {
    // driverTexture turns the runtime texture description back into driver enums and flag bits.
    const quorvane::TextureObject object = veldo::cuda::queriedTextureObject(texObject, pTexDesc, "pTexDesc");
    *pTexDesc = veldo::cuda::driverTexture(object.texture);
  });
}

} // extern "C"
