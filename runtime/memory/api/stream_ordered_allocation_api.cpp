// The stream-ordered allocation entry points of both APIs and their
// per-thread forms (the _ptds and _ptsz names are the same functions).
#include <cstdint>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/api_call.h"
#include "engine/api/stream_handle.h"
#include "memory/address_cast.h"
#include "memory/api/memory_pool_bodies.h"

namespace {

/// The driver output receives what the body stored, also when it then
/// failed; a null output reaches the body as null, so that its check names it.
template <typename Body> CUresult withDeviceOutput(CUdeviceptr* out, Body&& body) {
  // The local starts as null, so a body that fails before storing anything still copies 0 to *out.
  void* address = nullptr;
  // The bodies take void**, so they write into this local void* rather than into the CUdeviceptr.
  // A null out reaches them as null, so their own null check refuses it.
  const auto result = static_cast<CUresult>(body(out ? &address : nullptr));
  // The value is copied back whether or not the body failed. mallocAsync and mallocFromPoolAsync
  // set *devPtr to null first, so a failure after that leaves 0 in *out.
  if (out) *out = reinterpret_cast<std::uintptr_t>(address);
  return result;
}

// Runs the pool body directly under the driver's name. By contrast, cuMemAllocAsync goes through
// the runtime entry point.
CUresult allocateFromPool(const char* apiName, CUdeviceptr* dptr, size_t bytesize, CUmemoryPool pool,
                          CUstream stream) {
  return withDeviceOutput(dptr, [&](void** out) {
    // The body's cudaError_t is cast to CUresult by withDeviceOutput. The inner lambda captures by
    // reference, which holds only because runApiCallInline returns before this frame ends.
    return quorvane::runApiCallInline(apiName,
                                      [&] { veldo::cuda::mallocFromPoolAsync(out, bytesize, pool, stream); });
  });
}

} // namespace

extern "C" {

QUORVANE_EXPORT cudaError_t cudaMallocAsync(void** devPtr, size_t size, cudaStream_t stream) {
  // Runs the body inline with reference captures. Whatever the body stored in *devPtr before
  // failing stays there.
  return quorvane::runApiCallInline("cudaMallocAsync", [&] { veldo::cuda::mallocAsync(devPtr, size, stream); });
}

QUORVANE_EXPORT cudaError_t cudaFreeAsync(void* devPtr, cudaStream_t stream) {
  // freeAsync ignores a null devPtr only after the stream handle has been checked. So a bad stream
  // is still reported even when the pointer is null.
  return quorvane::runApiCallInline("cudaFreeAsync", [&] { veldo::cuda::freeAsync(devPtr, stream); });
}

QUORVANE_EXPORT cudaError_t cudaMallocFromPoolAsync(void** ptr, size_t size, cudaMemPool_t memPool,
                                                    cudaStream_t stream) {
  // The pool handle is checked by mallocFromPoolAsync, also when the size is 0.
  return quorvane::runApiCallInline("cudaMallocFromPoolAsync",
                                    [&] { veldo::cuda::mallocFromPoolAsync(ptr, size, memPool, stream); });
}

// The driver's allocation and free are the runtime entry points: their
// failures are reported, and kept as the last error, under the runtime names.
QUORVANE_EXPORT CUresult cuMemAllocAsync(CUdeviceptr* dptr, size_t bytesize, CUstream hStream) {
  // withDeviceOutput supplies a void* for cudaMallocAsync to fill, then copies it into dptr as an
  // integer address.
  return withDeviceOutput(dptr, [&](void** out) { return cudaMallocAsync(out, bytesize, hStream); });
}

QUORVANE_EXPORT CUresult cuMemFreeAsync(CUdeviceptr dptr, CUstream hStream) {
  // addressPointer converts the integer address into the pointer form cudaFreeAsync takes. Its
  // cudaError_t is cast to CUresult.
  return static_cast<CUresult>(cudaFreeAsync(quorvane::addressPointer(dptr), hStream));
}

QUORVANE_EXPORT CUresult cuMemAllocFromPoolAsync(CUdeviceptr* dptr, size_t bytesize, CUmemoryPool pool,
                                                 CUstream hStream) {
  // Reports under the driver name, unlike cuMemAllocAsync.
  return allocateFromPool("cuMemAllocFromPoolAsync", dptr, bytesize, pool, hStream);
}

// Defines all six entry points for one suffix. The alloc and free forms that take a stream pass it
// through perThread before calling the plain entry point.
#define QUORVANE_STREAM_ORDERED_PER_THREAD(suffix)                                                                     \
  QUORVANE_EXPORT cudaError_t cudaMallocAsync##suffix(void** devPtr, size_t size, cudaStream_t stream) {               \
    return cudaMallocAsync(devPtr, size, veldo::cuda::perThread(stream));                                              \
  }                                                                                                                    \
  QUORVANE_EXPORT cudaError_t cudaFreeAsync##suffix(void* devPtr, cudaStream_t stream) {                               \
    return cudaFreeAsync(devPtr, veldo::cuda::perThread(stream));                                                      \
  }                                                                                                                    \
  QUORVANE_EXPORT cudaError_t cudaMallocFromPoolAsync##suffix(void** ptr, size_t size, cudaMemPool_t memPool,          \
                                                              cudaStream_t stream) {                                   \
    return cudaMallocFromPoolAsync(ptr, size, memPool, stream);                                                        \
  }                                                                                                                    \
  QUORVANE_EXPORT CUresult cuMemAllocAsync##suffix(CUdeviceptr* dptr, size_t bytesize, CUstream hStream) {             \
    return cuMemAllocAsync(dptr, bytesize, veldo::cuda::perThread(hStream));                                           \
  }                                                                                                                    \
  QUORVANE_EXPORT CUresult cuMemFreeAsync##suffix(CUdeviceptr dptr, CUstream hStream) {                                \
    return cuMemFreeAsync(dptr, veldo::cuda::perThread(hStream));                                                      \
  }                                                                                                                    \
  QUORVANE_EXPORT CUresult cuMemAllocFromPoolAsync##suffix(CUdeviceptr* dptr, size_t bytesize, CUmemoryPool pool,      \
                                                           CUstream hStream) {                                         \
    return cuMemAllocFromPoolAsync(dptr, bytesize, pool, hStream);                                                     \
  }

// Both suffixes expand to identical bodies, so the _ptds and _ptsz names behave the same.
QUORVANE_STREAM_ORDERED_PER_THREAD(_ptds)
QUORVANE_STREAM_ORDERED_PER_THREAD(_ptsz)

#undef QUORVANE_STREAM_ORDERED_PER_THREAD

} // extern "C"
