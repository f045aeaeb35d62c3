// The driver's texture references: host records of the runtime reference's
// layout, read by a few getters. Nothing of this API binds them. The records
// live in the handle arena, so that a destroyed reference, another kind of
// handle or any other pointer is refused rather than read or freed.
#include <cstddef>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/handle_store.h"
#include "interop/api/interop_api_call.h"
#include "interop/api/texture_operations.h"
#include "interop/api/texture_reference_slot.h"

namespace veldo::cuda {
namespace {

constexpr quorvane::HandleKind referenceKind = quorvane::HandleKind::textureReference;

/// The record behind a CUtexref: the handle is its address.
struct DriverTextureReference : quorvane::HandleObject<referenceKind> {
  textureReference record{};
};
static_assert(offsetof(DriverTextureReference, record) == 0);

/// The record of a live reference; code 400 for any other handle.
const textureReference& recordOf(CUtexref hTexRef) {
  return quorvane::checkHandle<DriverTextureReference>(hTexRef, "hTexRef").record;
}

/// The object bound to a reference; code 1 when there is none.
quorvane::TextureObject boundObject(CUtexref hTexRef) {
  const cudaTextureObject_t handle = hTexRef ? boundTextureObject(&recordOf(hTexRef)) : 0;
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
    auto* reference = new veldo::cuda::DriverTextureReference;
    reference->record.channelDesc = cudaChannelFormatDesc{32, 0, 0, 0, cudaChannelFormatKindFloat};
    *pTexRef = reinterpret_cast<CUtexref>(reference);
  });
}

// A bound texture object is not destroyed with the record. Of two racing
// destroys one is refused.
QUORVANE_EXPORT CUresult cuTexRefDestroy(CUtexref hTexRef) {
  return veldo::cuda::driverApiCall("cuTexRefDestroy", [=] {
    if (!hTexRef) return;
    if (!quorvane::retireHandle(hTexRef, veldo::cuda::referenceKind))
      quorvane::refuseHandle("hTexRef", veldo::cuda::referenceKind);
    delete reinterpret_cast<veldo::cuda::DriverTextureReference*>(hTexRef);
  });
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
    const textureReference& record = veldo::cuda::recordOf(hTexRef);
    veldo::cuda::checkDimension(dim);
    *pam = static_cast<CUaddress_mode>(record.addressMode[dim]);
  });
}

QUORVANE_EXPORT CUresult cuTexRefGetFilterMode(CUfilter_mode* pfm, CUtexref hTexRef) {
  return veldo::cuda::driverApiCall("cuTexRefGetFilterMode", [=] {
    quorvane::checkNotNull(pfm, "pfm");
    quorvane::checkNotNull(hTexRef, "hTexRef");
    *pfm = static_cast<CUfilter_mode>(veldo::cuda::recordOf(hTexRef).filterMode);
  });
}

} // extern "C"
