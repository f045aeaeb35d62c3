// The runtime's texture references, bound through texture objects: a bind
// makes a texture object from the reference's settings and keeps its handle
// in the application's own record (bytes 64 to 71); an unbind destroys it.
#include <cstring>
#include <functional>

#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "interop/api/interop_api_call.h"
#include "interop/api/texture_operations.h"
#include "interop/api/texture_reference_slot.h"

namespace veldo::cuda {
namespace {


// Reads the handle from texref's slot, where 0 means nothing is bound, so unbinding an unbound
// reference succeeds without a call. The slot is cleared whether destroyTextureObject returns or
// throws, so afterwards the reference never names the old object.
void unbindTexture(const textureReference* texref) {
  quorvane::checkNotNull(texref, "texref");
  const cudaTextureObject_t handle = boundTextureObject(texref);
  if (handle == 0) return;
  try {
    quorvane::destroyTextureObject(handle);
  } catch (...) {
    setBoundTextureObject(texref, 0);
    throw;
  }
  setBoundTextureObject(texref, 0);
}

/// Replaces the reference's object by one over `resource` with the
/// reference's addressing, filtering and coordinates.
void bindTexture(const textureReference* texref, const cudaResourceDesc& resource) {
  // The old object goes first, through a separate call under the name cudaUnbindTexture. Any
  // nonzero code it returns is rethrown with the same code, so a failed unbind stops the bind
  // before a new object is made.
  std::function<void()> unbind = [=] { unbindTexture(texref); };
  if (const cudaError_t failed = quorvane::runApiCall("cudaUnbindTexture", unbind, 1))
    throw quorvane::ApiError(failed, "%s", "unbinding the previous texture failed");
  // Zero-initialized, so every field the reference does not supply stays zero. Only the three
  // address modes, the filter mode and the normalized flag come from texref, and reads always
  // return the element type.
  cudaTextureDesc texture{};
  for (int axis = 0; axis < 3; ++axis) texture.addressMode[axis] = texref->addressMode[axis];
  texture.filterMode = texref->filterMode;
  texture.normalizedCoords = texref->normalized;
  texture.readMode = cudaReadModeElementType;
  cudaTextureObject_t handle = 0;
  // If creation throws, the slot keeps the 0 written by the unbind above, so the reference ends up
  // unbound rather than keeping its old object. The handle is stored only after creation returns.
  createTextureObject(&handle, &resource, &texture, nullptr);
  setBoundTextureObject(texref, handle);
}

} // namespace
} // namespace veldo::cuda

extern "C" {

// `offset` is not written: the object starts at the given address.
QUORVANE_EXPORT cudaError_t cudaBindTexture(size_t*, const textureReference* texref, const void* devPtr,
                                            const cudaChannelFormatDesc* desc, size_t size) {
  // A linear resource: size goes to sizeInBytes and devPtr is passed on unchecked. Only texref and
  // desc are checked, before desc is copied.
  return veldo::cuda::runtimeApiCall("cudaBindTexture", [=] {
    quorvane::checkNotNull(texref, "texref");
    quorvane::checkNotNull(desc, "desc");
    cudaResourceDesc resource{};
    resource.resType = cudaResourceTypeLinear;
    resource.res.linear.devPtr = const_cast<void*>(devPtr);
    resource.res.linear.desc = *desc;
    resource.res.linear.sizeInBytes = size;
    veldo::cuda::bindTexture(texref, resource);
  });
}

QUORVANE_EXPORT cudaError_t cudaBindTexture2D(size_t*, const textureReference* texref, const void* devPtr,
                                              const cudaChannelFormatDesc* desc, size_t width, size_t height,
                                              size_t pitch) {
  // Same as the linear bind, but with a pitched 2D resource: width and height are copied unchanged
  // and pitch goes to pitchInBytes.
  return veldo::cuda::runtimeApiCall("cudaBindTexture2D", [=] {
    quorvane::checkNotNull(texref, "texref");
    quorvane::checkNotNull(desc, "desc");
    cudaResourceDesc resource{};
    resource.resType = cudaResourceTypePitch2D;
    resource.res.pitch2D.devPtr = const_cast<void*>(devPtr);
    resource.res.pitch2D.desc = *desc;
    resource.res.pitch2D.width = width;
    resource.res.pitch2D.height = height;
    resource.res.pitch2D.pitchInBytes = pitch;
    veldo::cuda::bindTexture(texref, resource);
  });
}

// `desc` is not used: the array's own format is.
QUORVANE_EXPORT cudaError_t cudaBindTextureToArray(const textureReference* texref, cudaArray_const_t array,
                                                   const cudaChannelFormatDesc*) {
  // Only texref is checked here. The array handle is stored as given, with its const cast away to
  // fit cudaResourceDesc.
  return veldo::cuda::runtimeApiCall("cudaBindTextureToArray", [=] {
    quorvane::checkNotNull(texref, "texref");
    cudaResourceDesc resource{};
    resource.resType = cudaResourceTypeArray;
    resource.res.array.array = const_cast<cudaArray_t>(array);
    veldo::cuda::bindTexture(texref, resource);
  });
}

QUORVANE_EXPORT cudaError_t cudaBindTextureToMipmappedArray(const textureReference* texref,
                                                            cudaMipmappedArray_const_t mipmappedArray,
                                                            const cudaChannelFormatDesc*) {
  return veldo::cuda::runtimeApiCall("cudaBindTextureToMipmappedArray", [=] {
    quorvane::checkNotNull(texref, "texref");
    cudaResourceDesc resource{};
    resource.resType = cudaResourceTypeMipmappedArray;
    resource.res.mipmap.mipmap = const_cast<cudaMipmappedArray_t>(mipmappedArray);
    veldo::cuda::bindTexture(texref, resource);
  });
}

QUORVANE_EXPORT cudaError_t cudaUnbindTexture(const textureReference* texref) {
  // Runs the same unbind that every bind runs first, so a null texref is rejected inside it and an
  // unbound reference yields success.
  return veldo::cuda::runtimeApiCall("cudaUnbindTexture", [=] { veldo::cuda::unbindTexture(texref); });
}

QUORVANE_EXPORT cudaError_t cudaGetTextureAlignmentOffset(size_t*, const textureReference*) {
  // The arguments are ignored and the output is never written. The body always throws
  // cudaErrorNotSupported, for runtimeApiCall to report.
  return veldo::cuda::runtimeApiCall("cudaGetTextureAlignmentOffset",
                     [] { throw quorvane::ApiError(cudaErrorNotSupported, "%s", "Not implemented"); });
}

// Likewise unsupported: nothing is looked up and the output is left untouched.
QUORVANE_EXPORT cudaError_t cudaGetTextureReference(const textureReference**, const void*) {
  return veldo::cuda::runtimeApiCall("cudaGetTextureReference",
                     [] { throw quorvane::ApiError(cudaErrorNotSupported, "%s", "Not implemented"); });
}

} // extern "C"
