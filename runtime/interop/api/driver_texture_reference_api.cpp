// The driver's texture references: host records of the runtime reference's
// layout, read by a few getters. Nothing of this API binds them; a runtime
// reference passed as one reads as it was bound.
#include <functional>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "interop/api/interop_api_call.h"
#include "interop/api/texture_operations.h"
#include "interop/api/texture_reference_slot.h"

namespace veldo::cuda {
namespace {


const textureReference* recordOf(CUtexref hTexRef) { return reinterpret_cast<const textureReference*>(hTexRef); }

/// The object bound to a reference; code 1 when there is none.
quorvane::TextureObject boundObject(CUtexref hTexRef) {
  const cudaTextureObject_t handle = hTexRef ? boundTextureObject(recordOf(hTexRef)) : 0;
  if (handle == 0) quorvane::refuseValue("hTexRef not initialized/bound");
  return quorvane::textureObjectOf(handle);
}

void checkDimension(int dim) {
  if (dim < 0 || dim > 2) quorvane::refuseValue("dim is not 0, 1 or 2");
}

} // namespace
} // namespace veldo::cuda

extern "C" {

QUORVANE_EXPORT CUresult cuTexRefCreate(CUtexref* pTexRef) {
  return veldo::cuda::driverApiCall("cuTexRefCreate", [=] {
    quorvane::checkNotNull(pTexRef, "pTexRef");
    auto* record = new textureReference{};
    record->channelDesc = cudaChannelFormatDesc{32, 0, 0, 0, cudaChannelFormatKindFloat};
    *pTexRef = reinterpret_cast<CUtexref>(record);
  });
}

// A bound texture object is not destroyed with the record.
QUORVANE_EXPORT CUresult cuTexRefDestroy(CUtexref hTexRef) {
  return veldo::cuda::driverApiCall("cuTexRefDestroy", [=] { delete reinterpret_cast<textureReference*>(hTexRef); });
}

QUORVANE_EXPORT CUresult cuTexRefGetAddress_v2(CUdeviceptr* pdptr, CUtexref hTexRef) {
  return veldo::cuda::driverApiCall("cuTexRefGetAddress", [=] {
    quorvane::checkNotNull(pdptr, "pdptr");
    *pdptr = veldo::cuda::boundObject(hTexRef).dataAddress;
  });
}

QUORVANE_EXPORT CUresult cuTexRefGetArray(CUarray* phArray, CUtexref hTexRef) {
  return veldo::cuda::driverApiCall("cuTexRefGetArray", [=] {
    quorvane::checkNotNull(phArray, "phArray");
    const quorvane::TextureObject object = veldo::cuda::boundObject(hTexRef);
    if (object.resource.resType != cudaResourceTypeArray) quorvane::refuseValue("hTexRef is not bound to an array");
    *phArray = reinterpret_cast<CUarray>(object.resource.res.array.array);
  });
}

QUORVANE_EXPORT CUresult cuTexRefGetAddressMode(CUaddress_mode* pam, CUtexref hTexRef, int dim) {
  return veldo::cuda::driverApiCall("cuTexRefGetAddressMode", [=] {
    quorvane::checkNotNull(pam, "pam");
    quorvane::checkNotNull(hTexRef, "hTexRef");
    veldo::cuda::checkDimension(dim);
    *pam = static_cast<CUaddress_mode>(veldo::cuda::recordOf(hTexRef)->addressMode[dim]);
  });
}

QUORVANE_EXPORT CUresult cuTexRefGetFilterMode(CUfilter_mode* pfm, CUtexref hTexRef) {
  return veldo::cuda::driverApiCall("cuTexRefGetFilterMode", [=] {
    quorvane::checkNotNull(pfm, "pfm");
    quorvane::checkNotNull(hTexRef, "hTexRef");
    *pfm = static_cast<CUfilter_mode>(veldo::cuda::recordOf(hTexRef)->filterMode);
  });
}

} // extern "C"
