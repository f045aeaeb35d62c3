// The runtime's allocation and host-memory entry points.
#include <functional>

#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/api_call.h"
#include "memory/api/allocation_bodies.h"

namespace {

/// The shared frame with runtime flavour.
template <typename Body> cudaError_t runtimeCall(const char* apiName, Body&& body) {
  // Converting to std::function lets every entry point share the one non-template runApiCall
  // frame; the lambdas below capture by value, so the function holds its own copies of the
  // arguments.
  std::function<void()> function = std::forward<Body>(body);
  return quorvane::runApiCall(apiName, function, 1);
}

} // namespace

extern "C" {

QUORVANE_EXPORT cudaError_t cudaMalloc(void** devPtr, size_t size) {
  // Unlike the other entry points here, this one runs through runApiCallInline with a lambda
  // capturing by reference, so no std::function is built for the call.
  return quorvane::runApiCallInline("cudaMalloc", [&] { veldo::cuda::malloc(devPtr, size); });
}

QUORVANE_EXPORT cudaError_t cudaMallocPitch(void** devPtr, size_t* pitch, size_t width, size_t height) {
  return runtimeCall("cudaMallocPitch", [=] { veldo::cuda::mallocPitch(devPtr, pitch, width, height); });
}

QUORVANE_EXPORT cudaError_t cudaMalloc3D(cudaPitchedPtr* pitchedDevPtr, cudaExtent extent) {
  return runtimeCall("cudaMalloc3D", [=] { veldo::cuda::malloc3D(pitchedDevPtr, extent); });
}

QUORVANE_EXPORT cudaError_t cudaMallocManaged(void** devPtr, size_t size, unsigned int flags) {
  return runtimeCall("cudaMallocManaged", [=] { veldo::cuda::mallocManaged(devPtr, size, flags); });
}

QUORVANE_EXPORT cudaError_t cudaHostAlloc(void** pHost, size_t size, unsigned int flags) {
  return runtimeCall("cudaHostAlloc", [=] { veldo::cuda::hostAlloc(pHost, size, flags); });
}

// Same as cudaHostAlloc with flags 0: the work runs inside cudaHostAlloc's call frame, which is
// given the name cudaHostAlloc, not cudaMallocHost.
QUORVANE_EXPORT cudaError_t cudaMallocHost(void** ptr, size_t size) { return cudaHostAlloc(ptr, size, 0); }

QUORVANE_EXPORT cudaError_t cudaFree(void* devPtr) {
  // The body waits for the current context's work before the memory is released, so this call can
  // block.
  return runtimeCall("cudaFree", [=] { veldo::cuda::free(devPtr); });
}

QUORVANE_EXPORT cudaError_t cudaFreeHost(void* ptr) {
  // Unlike cudaFree, the wait covers queued work in every context, not only the current one.
  return runtimeCall("cudaFreeHost", [=] { veldo::cuda::freeHost(ptr); });
}

QUORVANE_EXPORT cudaError_t cudaHostRegister(void* ptr, size_t size, unsigned int flags) {
  return runtimeCall("cudaHostRegister", [=] { veldo::cuda::hostRegister(ptr, size, flags); });
}

QUORVANE_EXPORT cudaError_t cudaHostUnregister(void* ptr) {
  return runtimeCall("cudaHostUnregister", [=] { veldo::cuda::hostUnregister(ptr); });
}

QUORVANE_EXPORT cudaError_t cudaHostGetDevicePointer(void** pDevice, void* pHost, unsigned int flags) {
  return runtimeCall("cudaHostGetDevicePointer", [=] { veldo::cuda::hostGetDevicePointer(pDevice, pHost, flags); });
}

QUORVANE_EXPORT cudaError_t cudaHostGetFlags(unsigned int* pFlags, void* pHost) {
  return runtimeCall("cudaHostGetFlags", [=] { veldo::cuda::hostGetFlags(pFlags, pHost); });
}

} // extern "C"

/// The C++ overload with flags, which the headers declare for C++ callers.
QUORVANE_EXPORT cudaError_t cudaMallocHost(void** ptr, size_t size, unsigned int flags) {
  // Declared outside extern "C", so it has C++ linkage and overloads the two-argument C function;
  // both forward to cudaHostAlloc.
  return cudaHostAlloc(ptr, size, flags);
}
