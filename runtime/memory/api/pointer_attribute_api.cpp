// The pointer-attribute queries of both APIs, the one mutable attribute, and
// the address range of an allocation.
#include <cstdint>
#include <cstring>
#include <functional>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/api_call.h"
#include "foundation/initialized_context.h"
#include "device_api/device_lookup.h"
#include "memory/allocation_registry.h"
#include "memory/api/pointer_attribute.h"

namespace veldo::cuda {
namespace {

quorvane::PointerInfo pointerInfoOf(std::uint64_t address) {
  return quorvane::initializedLibraryContext().allocationRegistry->getPointerInfo(address);
}

void pointerGetAttribute(void* data, int attribute, std::uint64_t ptr) {
  quorvane::checkNotNull(data, "data");
  const quorvane::PointerInfo info = pointerInfoOf(ptr);
  if (!quorvane::getPointerAttribute(attribute, data, ptr, info))
    throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "That pointer is not known to the GPU runtime library.");
}

/// Unknown pointers are no error here: every attribute has a value for them.
void pointerGetAttributes(unsigned numAttributes, const CUpointer_attribute* attributes, void** data,
                          std::uint64_t ptr) {
  if (numAttributes > 0) {
    quorvane::checkNotNull(attributes, "attributes");
    quorvane::checkNotNull(data, "data");
  }
  const quorvane::PointerInfo info = pointerInfoOf(ptr);
  // A null slot ends the call as a refused attribute does: the values
  // before it stay written.
  for (unsigned i = 0; i < numAttributes; ++i) {
    quorvane::checkNotNull(data[i], "data[i]");
    quorvane::getPointerAttribute(attributes[i], data[i], ptr, info);
  }
}

void pointerSetAttribute(const void* value, int attribute, std::uint64_t ptr) {
  if (!ptr) throw quorvane::ApiError(cudaErrorInvalidValue, "`%s` is null", "ptr");
  const quorvane::PointerInfo info = pointerInfoOf(ptr);
  if (attribute != CU_POINTER_ATTRIBUTE_SYNC_MEMOPS)
    throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "Only CU_POINTER_ATTRIBUTE_SYNC_MEMOPS is mutable.");
  // The byte lives in the allocation record: an address outside every
  // record has nowhere to keep it.
  if (!info.extras)
    throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "That pointer is not known to the GPU runtime library.");
  quorvane::checkNotNull(value, "value");
  std::uint32_t enabled;
  std::memcpy(&enabled, value, sizeof enabled);
  info.extras->syncMemops = enabled != 0 ? 1 : 0;
}

void pointerGetAttributes(cudaPointerAttributes* attributes, const void* ptr) {
  quorvane::checkNotNull(attributes, "attributes");
  CUpointer_attribute queried[] = {CU_POINTER_ATTRIBUTE_MEMORY_TYPE, CU_POINTER_ATTRIBUTE_DEVICE_ORDINAL,
                                   CU_POINTER_ATTRIBUTE_DEVICE_POINTER, CU_POINTER_ATTRIBUTE_HOST_POINTER};
  void* fields[] = {&attributes->type, &attributes->device, &attributes->devicePointer, &attributes->hostPointer};
  std::function<void()> body = [&] { pointerGetAttributes(4, queried, fields, reinterpret_cast<std::uint64_t>(ptr)); };
  quorvane::runApiCall("cuPointerGetAttributes", body, 0);
}

} // namespace
} // namespace veldo::cuda

extern "C" {

QUORVANE_EXPORT CUresult cuPointerGetAttribute(void* data, CUpointer_attribute attribute, CUdeviceptr ptr) {
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuPointerGetAttribute", [&] { veldo::cuda::pointerGetAttribute(data, attribute, ptr); }));
}

QUORVANE_EXPORT CUresult cuPointerGetAttributes(unsigned int numAttributes, CUpointer_attribute* attributes,
                                                void** data, CUdeviceptr ptr) {
  std::function<void()> body = [=] { veldo::cuda::pointerGetAttributes(numAttributes, attributes, data, ptr); };
  return static_cast<CUresult>(quorvane::runApiCall("cuPointerGetAttributes", body, 0));
}

/// Reported under the query's name; a successful change then waits for the
/// current context, as the synchronous-operations attribute promises.
QUORVANE_EXPORT CUresult cuPointerSetAttribute(const void* value, CUpointer_attribute attribute, CUdeviceptr ptr) {
  std::function<void()> body = [=] { veldo::cuda::pointerSetAttribute(value, attribute, ptr); };
  const auto result = static_cast<CUresult>(quorvane::runApiCall("cuPointerGetAttribute", body, 0));
  if (result != CUDA_SUCCESS) return result;
  return cuCtxSynchronize_v2(nullptr);
}

QUORVANE_EXPORT cudaError_t cudaPointerGetAttributes(cudaPointerAttributes* attributes, const void* ptr) {
  std::function<void()> body = [=] { veldo::cuda::pointerGetAttributes(attributes, ptr); };
  return quorvane::runApiCall("cudaPointerGetAttributes", body, 1);
}

/// An address outside every allocation is an answer, not a failure: 500
/// comes back without being logged.
QUORVANE_EXPORT CUresult cuMemGetAddressRange_v2(CUdeviceptr* pbase, size_t* psize, CUdeviceptr dptr) {
  bool found = false;
  const cudaError_t result = quorvane::runApiCallInline("cuMemGetAddressRange_v2", [&] {
    const quorvane::PointerInfo info = veldo::cuda::pointerInfoOf(dptr);
    const std::uint64_t base = quorvane::isMappedMemory(info) ? info.base : 0;
    if (base == 0) return;
    found = true;
    if (pbase) *pbase = base;
    if (psize) *psize = info.size;
  });
  if (result != cudaSuccess) return static_cast<CUresult>(result);
  return found ? CUDA_SUCCESS : CUDA_ERROR_NOT_FOUND;
}

} // extern "C"
