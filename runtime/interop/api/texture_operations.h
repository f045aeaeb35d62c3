// The texture bodies that both APIs and the texture references run.
#pragma once

#include <driver_types.h>
#include <texture_types.h>

#include "foundation/api_error.h"
#include "interop/texture_object.h"

namespace veldo::cuda {

/// cudaCreateTextureObject's body: the object on the current context's
/// device; `*pTexObject` is written only on success.
void createTextureObject(cudaTextureObject_t* pTexObject, const cudaResourceDesc* pResDesc,
                         const cudaTextureDesc* pTexDesc, const cudaResourceViewDesc* pResViewDesc);

/// The record of a query's object: the handle is checked first, then the
/// query's output pointer `out`, named `outName`.
inline quorvane::TextureObject queriedTextureObject(cudaTextureObject_t handle, const void* out,
                                                    const char* outName) {
  if (handle == 0) throw quorvane::ApiError(cudaErrorInvalidValue, "`%s` is null", "texObject");
  quorvane::checkNotNull(out, outName);
  return quorvane::textureObjectOf(handle);
}

} // namespace veldo::cuda
