// The buffer-object entry points of OpenGL interop, which name a GL buffer
// by its name within the current context rather than by a resource handle.
#include <cstdint>

#include <cuda.h>
#include <cudaGL.h>
#include <cuda_gl_interop.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/api_call.h"
#include "engine/api/stream_handle.h"
#include "interop/api/graphics_bodies.h"

extern "C" {

// Performs no work and reports success on every call, so it never fails.
QUORVANE_EXPORT CUresult cuGLInit() { return CUDA_SUCCESS; }

// The body's cudaError_t passes through driverResult, a plain static_cast, so the driver caller
// receives the same numeric code that the runtime form below returns under its own name.
QUORVANE_EXPORT CUresult cuGLRegisterBufferObject(unsigned int buffer) {
  return veldo::cuda::driverResult(quorvane::runApiCallInline("cuGLRegisterBufferObject",
                                           [&] { veldo::cuda::glRegisterBufferObject(buffer); }));
}

// Shares glRegisterBufferObject with the driver form. Registering a name that is already
// registered replaces the earlier object and destroys it instead of failing.
QUORVANE_EXPORT cudaError_t cudaGLRegisterBufferObject(unsigned int bufObj) {
  return quorvane::runApiCallInline("cudaGLRegisterBufferObject",
                                    [&] { veldo::cuda::glRegisterBufferObject(bufObj); });
}

// The name is removed from the current context's table, and the object it named is checked and
// destroyed under the interop-object lock.
QUORVANE_EXPORT CUresult cuGLUnregisterBufferObject(unsigned int buffer) {
  return veldo::cuda::driverResult(quorvane::runApiCallInline("cuGLUnregisterBufferObject",
                                           [&] { veldo::cuda::glUnregisterBufferObject(buffer); }));
}

// Same body as the driver form, reported under the runtime name with the runtime code returned as
// is.
QUORVANE_EXPORT cudaError_t cudaGLUnregisterBufferObject(unsigned int bufObj) {
  return quorvane::runApiCallInline("cudaGLUnregisterBufferObject",
                                    [&] { veldo::cuda::glUnregisterBufferObject(bufObj); });
}

// Passing false with a null stream makes the body wait on the current context's legacy default
// stream before mapping. dptr is reinterpreted as a 64-bit slot, and either dptr or size may be
// null to skip that output.
QUORVANE_EXPORT CUresult cuGLMapBufferObject(CUdeviceptr* dptr, size_t* size, unsigned int buffer) {
  return veldo::cuda::driverResult(quorvane::runApiCallInline("cuGLMapBufferObject", [&] {
    veldo::cuda::glMapBufferObject(reinterpret_cast<std::uint64_t*>(dptr), size, buffer, false, nullptr);
  }));
}

// This name and the _ptds and _ptsz names below forward unchanged. The call takes no stream, so
// perThread has nothing to translate and the wait stays on the legacy stream.
QUORVANE_EXPORT CUresult cuGLMapBufferObject_v2(CUdeviceptr* dptr, size_t* size, unsigned int buffer) {
  return cuGLMapBufferObject(dptr, size, buffer);
}

QUORVANE_EXPORT CUresult cuGLMapBufferObject_v2_ptds(CUdeviceptr* dptr, size_t* size, unsigned int buffer) {
  return cuGLMapBufferObject(dptr, size, buffer);
}

QUORVANE_EXPORT CUresult cuGLMapBufferObject_v2_ptsz(CUdeviceptr* dptr, size_t* size, unsigned int buffer) {
  return cuGLMapBufferObject(dptr, size, buffer);
}

// Differs from cuGLMapBufferObject only in the wait before mapping, which is on hStream as the
// body resolves it instead of on the legacy stream.
QUORVANE_EXPORT CUresult cuGLMapBufferObjectAsync(CUdeviceptr* dptr, size_t* size, unsigned int buffer,
                                                  CUstream hStream) {
  return veldo::cuda::driverResult(quorvane::runApiCallInline("cuGLMapBufferObjectAsync", [&] {
    veldo::cuda::glMapBufferObject(reinterpret_cast<std::uint64_t*>(dptr), size, buffer, true, hStream);
  }));
}

QUORVANE_EXPORT CUresult cuGLMapBufferObjectAsync_v2(CUdeviceptr* dptr, size_t* size, unsigned int buffer,
                                                     CUstream hStream) {
  return cuGLMapBufferObjectAsync(dptr, size, buffer, hStream);
}

// perThread translates hStream before forwarding, as the per-thread forms of the graphics-resource
// calls do.
QUORVANE_EXPORT CUresult cuGLMapBufferObjectAsync_v2_ptds(CUdeviceptr* dptr, size_t* size, unsigned int buffer,
                                                          CUstream hStream) {
  return cuGLMapBufferObjectAsync(dptr, size, buffer, veldo::cuda::perThread(hStream));
}

QUORVANE_EXPORT CUresult cuGLMapBufferObjectAsync_v2_ptsz(CUdeviceptr* dptr, size_t* size, unsigned int buffer,
                                                          CUstream hStream) {
  return cuGLMapBufferObjectAsync(dptr, size, buffer, veldo::cuda::perThread(hStream));
}

// The runtime's map calls report under the driver's names, so their errors
// leave the last error alone.
QUORVANE_EXPORT cudaError_t cudaGLMapBufferObject(void** devPtr, unsigned int bufObj) {
  // The runtime call has no size output, so this local receives the size the driver form writes
  // and then drops it. The driver's CUresult is cast back to cudaError_t with its number
  // unchanged.
  size_t size = 0;
  return static_cast<cudaError_t>(cuGLMapBufferObject(reinterpret_cast<CUdeviceptr*>(devPtr), &size, bufObj));
}

QUORVANE_EXPORT cudaError_t cudaGLMapBufferObjectAsync(void** devPtr, unsigned int bufObj, cudaStream_t stream) {
  size_t size = 0;
  return static_cast<cudaError_t>(
      cuGLMapBufferObjectAsync(reinterpret_cast<CUdeviceptr*>(devPtr), &size, bufObj, stream));
}

// Translates the stream with perThread, then goes through the runtime async form and so through
// the driver name.
QUORVANE_EXPORT cudaError_t cudaGLMapBufferObjectAsync_ptds(void** devPtr, unsigned int bufObj, cudaStream_t stream) {
  return cudaGLMapBufferObjectAsync(devPtr, bufObj, veldo::cuda::perThread(stream));
}

QUORVANE_EXPORT cudaError_t cudaGLMapBufferObjectAsync_ptsz(void** devPtr, unsigned int bufObj, cudaStream_t stream) {
  return cudaGLMapBufferObjectAsync(devPtr, bufObj, veldo::cuda::perThread(stream));
}

// The synchronous unmap first waits on the current context's legacy default stream, then unmaps
// under the interop-object lock.
QUORVANE_EXPORT CUresult cuGLUnmapBufferObject(unsigned int buffer) {
  return veldo::cuda::driverResult(quorvane::runApiCallInline("cuGLUnmapBufferObject",
                                           [&] { veldo::cuda::glUnmapBufferObject(buffer, false, nullptr); }));
}

// Unlike the runtime map calls, the unmaps run their own call frame under the runtime name.
QUORVANE_EXPORT cudaError_t cudaGLUnmapBufferObject(unsigned int bufObj) {
  return quorvane::runApiCallInline("cudaGLUnmapBufferObject",
                                    [&] { veldo::cuda::glUnmapBufferObject(bufObj, false, nullptr); });
}

// Waits on hStream instead of the legacy stream before unmapping.
QUORVANE_EXPORT CUresult cuGLUnmapBufferObjectAsync(unsigned int buffer, CUstream hStream) {
  return veldo::cuda::driverResult(quorvane::runApiCallInline("cuGLUnmapBufferObjectAsync",
                                           [&] { veldo::cuda::glUnmapBufferObject(buffer, true, hStream); }));
}

QUORVANE_EXPORT cudaError_t cudaGLUnmapBufferObjectAsync(unsigned int bufObj, cudaStream_t stream) {
  return quorvane::runApiCallInline("cudaGLUnmapBufferObjectAsync",
                                    [&] { veldo::cuda::glUnmapBufferObject(bufObj, true, stream); });
}

// Both per-thread driver names translate the stream and forward to the driver async unmap.
QUORVANE_EXPORT CUresult cuGLUnmapBufferObjectAsync_ptds(unsigned int buffer, CUstream hStream) {
  return cuGLUnmapBufferObjectAsync(buffer, veldo::cuda::perThread(hStream));
}

QUORVANE_EXPORT CUresult cuGLUnmapBufferObjectAsync_ptsz(unsigned int buffer, CUstream hStream) {
  return cuGLUnmapBufferObjectAsync(buffer, veldo::cuda::perThread(hStream));
}

// The runtime per-thread names forward to the runtime async unmap after translating the stream.
QUORVANE_EXPORT cudaError_t cudaGLUnmapBufferObjectAsync_ptds(unsigned int bufObj, cudaStream_t stream) {
  return cudaGLUnmapBufferObjectAsync(bufObj, veldo::cuda::perThread(stream));
}

QUORVANE_EXPORT cudaError_t cudaGLUnmapBufferObjectAsync_ptsz(unsigned int bufObj, cudaStream_t stream) {
  return cudaGLUnmapBufferObjectAsync(bufObj, veldo::cuda::perThread(stream));
}

// Flags are stored on the object registered for buffer in the current context. The call is refused
// with cudaErrorUnknown while that object is mapped, and the value is not range-checked.
QUORVANE_EXPORT CUresult cuGLSetBufferObjectMapFlags(unsigned int buffer, unsigned int Flags) {
  return veldo::cuda::driverResult(quorvane::runApiCallInline("cuGLSetBufferObjectMapFlags",
                                           [&] { veldo::cuda::glSetBufferObjectMapFlags(buffer, Flags); }));
}

QUORVANE_EXPORT cudaError_t cudaGLSetBufferObjectMapFlags(unsigned int bufObj, unsigned int flags) {
  return quorvane::runApiCallInline("cudaGLSetBufferObjectMapFlags",
                                    [&] { veldo::cuda::glSetBufferObjectMapFlags(bufObj, flags); });
}

} // extern "C"
