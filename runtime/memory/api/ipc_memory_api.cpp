// The IPC memory entry points of both APIs: share an allocation with another
// process through a 64-byte handle, open such a handle, close what was
// opened.
#include <cstdint>
#include <cstring>
#include <exception>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/api_call.h"
#include "foundation/api_error.h"
#include "foundation/initialized_context.h"
#include "device_api/device_lookup.h"
#include "memory/address_cast.h"
#include "memory/allocation_registry.h"
#include "memory/api/allocation_bodies.h"
#include "memory/ipc_export.h"
#include "memory/ipc_memory_descriptor.h"
#include "memory/memory_allocator.h"

namespace veldo::cuda {
namespace {

quorvane::AllocationRegistry& ipcRegistry() { return *quorvane::initializedLibraryContext().allocationRegistry; }

using DescriptorBytes = unsigned char[quorvane::IpcMemoryDescriptor::encodedSize];

} // namespace

void ipcGetMemHandle(cudaIpcMemHandle_t* handle, void* devPtr) {
  quorvane::checkNotNull(handle, "handle");
  quorvane::checkNotNull(devPtr, "devPtr");
  const quorvane::PointerInfo info = ipcRegistry().getPointerInfo(reinterpret_cast<std::uint64_t>(devPtr));
  if (info.size == 0) throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "devPtr is unknown pointer");
  if (!info.allocator)
    throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "devPtr is not associated with a VELDO allocator");
  // The whole allocation, wherever inside it the pointer lies.
  const quorvane::IpcMemoryDescriptor descriptor =
      info.allocator->getIpcExport().exportMemory(info.base, static_cast<std::int64_t>(info.size));
  std::memset(handle, 0, sizeof(*handle));
  descriptor.encode(reinterpret_cast<DescriptorBytes&>(handle->reserved));
}

void ipcOpenMemHandle(void** devPtr, const cudaIpcMemHandle_t& handle, unsigned flags) {
  quorvane::checkNotNull(devPtr, "devPtr");
  if (flags != cudaIpcMemLazyEnablePeerAccess)
    throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "flags != cudaIpcMemLazyEnablePeerAccess");
  // The second half is zero in every handle an export writes.
  for (std::size_t i = quorvane::IpcMemoryDescriptor::encodedSize; i < sizeof(handle.reserved); ++i)
    if (handle.reserved[i] != 0)
      throw quorvane::ApiError(cudaErrorMemoryAllocation, "%s", quorvane::IpcMemoryDescriptor::malformedText);
  const auto descriptor =
      quorvane::IpcMemoryDescriptor::decode(reinterpret_cast<const DescriptorBytes&>(handle.reserved));
  *devPtr = reinterpret_cast<void*>(ipcRegistry().openIpcHandle(descriptor, true));
}

void ipcCloseMemHandle(void* devPtr) {
  quorvane::checkNotNull(devPtr, "devPtr");
  quorvane::AllocationRegistry& imports = ipcRegistry();
  // Work queued before the close may still read or write the memory (a copy
  // from pageable memory returns before it lands): unmapped under it, its
  // bytes would be lost.
  std::exception_ptr failure = waitForAllContexts();
  imports.closeIpcHandle(reinterpret_cast<std::uint64_t>(devPtr));
  if (failure) std::rethrow_exception(failure);
}

} // namespace veldo::cuda

namespace {

cudaIpcMemHandle_t runtimeHandle(const CUipcMemHandle& handle) {
  cudaIpcMemHandle_t copy;
  static_assert(sizeof(copy) == sizeof(handle));
  std::memcpy(&copy, &handle, sizeof(copy));
  return copy;
}

} // namespace

extern "C" {

QUORVANE_EXPORT cudaError_t cudaIpcGetMemHandle(cudaIpcMemHandle_t* handle, void* devPtr) {
  return quorvane::runApiCallInline("cudaIpcGetMemHandle", [&] { veldo::cuda::ipcGetMemHandle(handle, devPtr); });
}

QUORVANE_EXPORT cudaError_t cudaIpcOpenMemHandle(void** devPtr, cudaIpcMemHandle_t handle, unsigned int flags) {
  return quorvane::runApiCallInline("cudaIpcOpenMemHandle",
                                    [&] { veldo::cuda::ipcOpenMemHandle(devPtr, handle, flags); });
}

QUORVANE_EXPORT cudaError_t cudaIpcCloseMemHandle(void* devPtr) {
  return quorvane::runApiCallInline("cudaIpcCloseMemHandle", [&] { veldo::cuda::ipcCloseMemHandle(devPtr); });
}

QUORVANE_EXPORT CUresult cuIpcGetMemHandle(CUipcMemHandle* pHandle, CUdeviceptr dptr) {
  return static_cast<CUresult>(quorvane::runApiCallInline("cuIpcGetMemHandle", [&] {
    veldo::cuda::ipcGetMemHandle(reinterpret_cast<cudaIpcMemHandle_t*>(pHandle), quorvane::addressPointer(dptr));
  }));
}

QUORVANE_EXPORT CUresult cuIpcOpenMemHandle_v2(CUdeviceptr* pdptr, CUipcMemHandle handle, unsigned int Flags) {
  return static_cast<CUresult>(quorvane::runApiCallInline("cuIpcOpenMemHandle", [&] {
    // A null output reaches the body as null, so that its check names it.
    void* address = pdptr ? quorvane::addressPointer(*pdptr) : nullptr;
    veldo::cuda::ipcOpenMemHandle(pdptr ? &address : nullptr, runtimeHandle(handle), Flags);
    *pdptr = static_cast<CUdeviceptr>(reinterpret_cast<std::uintptr_t>(address));
  }));
}

QUORVANE_EXPORT CUresult cuIpcOpenMemHandle(CUdeviceptr* pdptr, CUipcMemHandle handle, unsigned int Flags) {
  return cuIpcOpenMemHandle_v2(pdptr, handle, Flags);
}

QUORVANE_EXPORT CUresult cuIpcCloseMemHandle(CUdeviceptr dptr) {
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuIpcCloseMemHandle", [&] { veldo::cuda::ipcCloseMemHandle(quorvane::addressPointer(dptr)); }));
}

} // extern "C"
