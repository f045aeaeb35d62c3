// The runtime's texture-object entry points.
#include "interop/api/texture_operations.h"

#include <memory>

#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "context/context_use.h"
#include "context/cuda_context.h"
#include "foundation/api_call.h"
#include "foundation/thread_state.h"
#include "interop/texture_object.h"

namespace veldo::cuda {

// pTexObject, pResDesc and pTexDesc must be non-null, while pResViewDesc is passed on unchecked
// and may be null. The new object stays in a unique_ptr until adoptTextureObject takes it, so a
// throw from the context lookup, the format check or creation frees it, and *pTexObject is written
// only on success.
void createTextureObject(cudaTextureObject_t* pTexObject, const cudaResourceDesc* pResDesc,
                         const cudaTextureDesc* pTexDesc, const cudaResourceViewDesc* pResViewDesc) {
  quorvane::checkNotNull(pTexObject, "pTexObject");
  quorvane::checkNotNull(pResDesc, "pResDesc");
  quorvane::checkNotNull(pTexDesc, "pTexDesc");
  auto object = std::make_unique<quorvane::TextureObject>();
  const quorvane::ContextUse context = quorvane::ContextUse::current(quorvane::currentThreadState());
  // The resource descriptor is copied first, so the later steps read this copy rather than the
  // caller's memory.
  const cudaResourceDesc resourceDesc = *pResDesc;
  quorvane::TextureResource resource;
  quorvane::checkChannelFormat(resource, resourceDesc);
  // Creation uses the device of the current context that ContextUse holds for the rest of the
  // call.
  quorvane::createTextureObject(*object, *context->device, resource, *pTexDesc, pResViewDesc);
  *pTexObject = quorvane::adoptTextureObject(std::move(object));
}

} // namespace veldo::cuda

extern "C" {

QUORVANE_EXPORT cudaError_t cudaCreateTextureObject(cudaTextureObject_t* pTexObject, const cudaResourceDesc* pResDesc,
                                                    const cudaTextureDesc* pTexDesc,
                                                    const cudaResourceViewDesc* pResViewDesc) {
  return quorvane::runApiCallInline("cudaCreateTextureObject", [&] {
    veldo::cuda::createTextureObject(pTexObject, pResDesc, pTexDesc, pResViewDesc);
  });
}

QUORVANE_EXPORT cudaError_t cudaDestroyTextureObject(cudaTextureObject_t texObject) {
  // Destruction runs inside the call frame, so a failure from destroyTextureObject is returned as
  // a runtime code.
  return quorvane::runApiCallInline("cudaDestroyTextureObject",
                                    [&] { quorvane::destroyTextureObject(texObject); });
}

QUORVANE_EXPORT cudaError_t cudaGetTextureObjectResourceDesc(cudaResourceDesc* pResDesc,
                                                             cudaTextureObject_t texObject) {
  return quorvane::runApiCallInline("cudaGetTextureObjectResourceDesc", [&] {
    // queriedTextureObject receives the output pointer and its name for checking, and the object
    // it returns is kept by value. The stored resource descriptor is then copied out.
    const quorvane::TextureObject object = veldo::cuda::queriedTextureObject(texObject, pResDesc, "pResDesc");
    *pResDesc = object.resource;
  });
}

QUORVANE_EXPORT cudaError_t cudaGetTextureObjectResourceViewDesc(cudaResourceViewDesc* pResViewDesc,
                                                                 cudaTextureObject_t texObject) {
  return quorvane::runApiCallInline("cudaGetTextureObjectResourceViewDesc", [&] {
    const quorvane::TextureObject object =
        veldo::cuda::queriedTextureObject(texObject, pResViewDesc, "pResViewDesc");
    // When the object was created without a view, the output is left untouched and the call
    // returns without error.
    if (object.hasView) *pResViewDesc = object.view;
  });
}

QUORVANE_EXPORT cudaError_t cudaGetTextureObjectTextureDesc(cudaTextureDesc* pTexDesc, cudaTextureObject_t texObject) {
  return quorvane::runApiCallInline("cudaGetTextureObjectTextureDesc", [&] {
    // Copies out the texture descriptor stored at creation, after the same lookup and output check
    // as the other queries.
    const quorvane::TextureObject object = veldo::cuda::queriedTextureObject(texObject, pTexDesc, "pTexDesc");
    *pTexDesc = object.texture;
  });
}

} // extern "C"
