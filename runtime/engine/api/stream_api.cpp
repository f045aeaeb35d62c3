// The stream entry points of both APIs, with their per-thread variants.
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/api_result_call.h"
#include "engine/api/stream_operations.h"

namespace {

using veldo::cuda::driverCall;
using veldo::cuda::runtimeCall;

/// A query's 600 is an answer: neither logged nor kept as the last error.
template <typename Result, typename Call> Result queryResult(Call&& call, Result notReady) {
  // The query body stores the stream's answer in done, and the wrapper returns its own code; the
  // not-ready answer is produced here, outside the wrapper, which only ever sees a finished query
  // succeed.
  bool done = true;
  Result result = call(done);
  // Any code other than Result() (success, which is zero in both APIs) comes from the wrapper, for
  // example 400 for a handle that names no live stream, and is passed back as is without reading
  // done.
  if (result != Result()) return result;
  // Example: the stream still has work queued, so streamQuery returns false and the wrapper
  // returns 0; the caller then gets notReady, which is CUDA_ERROR_NOT_READY or cudaErrorNotReady,
  // both 600.
  return done ? Result() : notReady;
}

} // namespace

extern "C" {

// streamCreate refuses a null pStream and any flags above the non-blocking flag with invalid
// value, then makes the stream in the calling thread's context and writes its handle to pStream.
QUORVANE_EXPORT cudaError_t cudaStreamCreateWithFlags(cudaStream_t* pStream, unsigned int flags) {
  return runtimeCall("cudaStreamCreateWithFlags", [&] { veldo::cuda::streamCreate(pStream, flags); });
}

// Forwards flags 0, so any failure is logged and kept under the name cudaStreamCreateWithFlags
// rather than cudaStreamCreate.
QUORVANE_EXPORT cudaError_t cudaStreamCreate(cudaStream_t* pStream) { return cudaStreamCreateWithFlags(pStream, 0); }

// The priority argument is unnamed and dropped; the stream gets the single priority that
// streamGetPriority later reports as 0.
QUORVANE_EXPORT cudaError_t cudaStreamCreateWithPriority(cudaStream_t* pStream, unsigned int flags, int) {
  return runtimeCall("cudaStreamCreateWithPriority", [&] { veldo::cuda::streamCreate(pStream, flags); });
}

// The driver entry points share the runtime bodies; driverCall only differs from runtimeCall in
// returning a CUresult.
QUORVANE_EXPORT CUresult cuStreamCreate(CUstream* phStream, unsigned int Flags) {
  return driverCall("cuStreamCreate", [&] { veldo::cuda::streamCreate(phStream, Flags); });
}

// As in the runtime variant, the priority is ignored and only the flags are checked.
QUORVANE_EXPORT CUresult cuStreamCreateWithPriority(CUstream* phStream, unsigned int flags, int) {
  return driverCall("cuStreamCreateWithPriority", [&] { veldo::cuda::streamCreate(phStream, flags); });
}

// streamDestroy refuses a null handle with invalid value and handles 1 and 2 with invalid resource
// handle. The handle is retired at once, while the stream itself is freed only when its queued
// work has finished.
QUORVANE_EXPORT CUresult cuStreamDestroy_v2(CUstream hStream) {
  return driverCall("cuStreamDestroy", [&] { veldo::cuda::streamDestroy(hStream); });
}

// The unversioned name forwards to _v2, so both are reported as cuStreamDestroy.
QUORVANE_EXPORT CUresult cuStreamDestroy(CUstream hStream) { return cuStreamDestroy_v2(hStream); }

// When two threads destroy the same stream at once, one call retires the handle and the other is
// refused as an invalid handle.
QUORVANE_EXPORT cudaError_t cudaStreamDestroy(cudaStream_t stream) {
  return runtimeCall("cudaStreamDestroy", [&] { veldo::cuda::streamDestroy(stream); });
}

// Refused while the stream is being captured. After the wait, traps are checked both in the
// stream's own context and in the calling thread's context, which can differ when the stream
// belongs to another device.
QUORVANE_EXPORT CUresult cuStreamSynchronize(CUstream hStream) {
  return driverCall("cuStreamSynchronize", [&] { veldo::cuda::streamSynchronize(hStream); });
}

QUORVANE_EXPORT cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
  return runtimeCall("cudaStreamSynchronize", [&] { veldo::cuda::streamSynchronize(stream); });
}

// A capturing stream is refused inside the wrapper, so that failure is returned through
// queryResult unchanged.
QUORVANE_EXPORT CUresult cuStreamQuery(CUstream hStream) {
  return queryResult<CUresult>(
      [&](bool& done) { return driverCall("cuStreamQuery", [&] { done = veldo::cuda::streamQuery(hStream); }); },
      CUDA_ERROR_NOT_READY);
}

QUORVANE_EXPORT cudaError_t cudaStreamQuery(cudaStream_t stream) {
  return queryResult<cudaError_t>(
      [&](bool& done) { return runtimeCall("cudaStreamQuery", [&] { done = veldo::cuda::streamQuery(stream); }); },
      cudaErrorNotReady);
}

// flags may be 0 or 1. A value of 1 is accepted only while the stream is capturing; otherwise it
// gives illegal state. The event handle is checked before the stream is resolved.
QUORVANE_EXPORT CUresult cuStreamWaitEvent(CUstream hStream, CUevent hEvent, unsigned int Flags) {
  return driverCall("cuStreamWaitEvent", [&] { veldo::cuda::streamWaitEvent(hStream, hEvent, Flags); });
}

QUORVANE_EXPORT cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags) {
  return runtimeCall("cudaStreamWaitEvent", [&] { veldo::cuda::streamWaitEvent(stream, event, flags); });
}

// flags must be 0. The callback also runs after failed work. Its status is the stored
// initialization failure, else the stream's unreported failure, else a pending trap; the trap is
// only looked at, not consumed.
QUORVANE_EXPORT CUresult cuStreamAddCallback(CUstream hStream, CUstreamCallback callback, void* userData,
                                             unsigned int flags) {
  return driverCall("cuStreamAddCallback",
                    [&] { veldo::cuda::streamAddCallback(hStream, callback, userData, flags); });
}

// The runtime callback receives the stream handle exactly as the caller passed it, so a null
// stream stays null in the callback.
QUORVANE_EXPORT cudaError_t cudaStreamAddCallback(cudaStream_t stream, cudaStreamCallback_t callback,
                                                  void* userData, unsigned int flags) {
  return runtimeCall("cudaStreamAddCallback", [&] {
    // Both callback types take (stream, status, user data); the status
    // codes of the initialization failures are the same in both APIs.
    veldo::cuda::streamAddCallback(stream, reinterpret_cast<CUstreamCallback>(callback), userData, flags);
  });
}

// A trap already flagged in the stream's context fails this call before the function is queued,
// unlike cuStreamAddCallback, which queues regardless.
QUORVANE_EXPORT CUresult cuLaunchHostFunc(CUstream hStream, CUhostFn fn, void* userData) {
  return driverCall("cuLaunchHostFunc", [&] { veldo::cuda::launchHostFunc(hStream, fn, userData); });
}

QUORVANE_EXPORT cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* userData) {
  return runtimeCall("cudaLaunchHostFunc", [&] { veldo::cuda::launchHostFunc(stream, fn, userData); });
}

// The ordinal is taken from the device of the context that owns the stream, not from the calling
// thread's current device.
QUORVANE_EXPORT CUresult cuStreamGetDevice(CUstream hStream, CUdevice* device) {
  return driverCall("cuStreamGetDevice", [&] { veldo::cuda::streamGetDevice(hStream, device); });
}

// For handles 0 and 1 this is the legacy stream of the calling thread's current context, so the
// device is that context's device.
QUORVANE_EXPORT cudaError_t cudaStreamGetDevice(cudaStream_t stream, int* device) {
  return runtimeCall("cudaStreamGetDevice", [&] { veldo::cuda::streamGetDevice(stream, device); });
}

// The stored flags are returned as they were at creation: 0 or the non-blocking flag.
QUORVANE_EXPORT CUresult cuStreamGetFlags(CUstream hStream, unsigned int* flags) {
  return driverCall("cuStreamGetFlags", [&] { veldo::cuda::streamGetFlags(hStream, flags); });
}

QUORVANE_EXPORT cudaError_t cudaStreamGetFlags(cudaStream_t stream, unsigned int* flags) {
  return runtimeCall("cudaStreamGetFlags", [&] { veldo::cuda::streamGetFlags(stream, flags); });
}

// Only checkStreamHandle runs, so no stream is resolved and no context is made; any valid handle
// reports priority 0.
QUORVANE_EXPORT CUresult cuStreamGetPriority(CUstream hStream, int* priority) {
  return driverCall("cuStreamGetPriority", [&] { veldo::cuda::streamGetPriority(hStream, priority); });
}

QUORVANE_EXPORT cudaError_t cudaStreamGetPriority(cudaStream_t stream, int* priority) {
  return runtimeCall("cudaStreamGetPriority", [&] { veldo::cuda::streamGetPriority(stream, priority); });
}

// The id is the address of the resolved Stream object. Handles 0 and 1 therefore share the legacy
// stream's id, and the id stays unique only while that stream is alive.
QUORVANE_EXPORT CUresult cuStreamGetId(CUstream hStream, unsigned long long* streamId) {
  return driverCall("cuStreamGetId", [&] { veldo::cuda::streamGetId(hStream, streamId); });
}

QUORVANE_EXPORT cudaError_t cudaStreamGetId(cudaStream_t stream, unsigned long long* streamId) {
  return runtimeCall("cudaStreamGetId", [&] { veldo::cuda::streamGetId(stream, streamId); });
}

// Reports the green context the stream was made through, else the stream's owner. If that green
// context has since been destroyed, the call gives context-is-destroyed.
QUORVANE_EXPORT CUresult cuStreamGetCtx(CUstream hStream, CUcontext* pctx) {
  return driverCall("cuStreamGetCtx", [&] { veldo::cuda::streamGetCtx(hStream, pctx); });
}

// If the working context is derived, it is returned as the green context and its parent as the
// context; otherwise the green context is written as null.
QUORVANE_EXPORT CUresult cuStreamGetCtx_v2(CUstream hStream, CUcontext* pCtx, CUgreenCtx* pGreenCtx) {
  return driverCall("cuStreamGetCtx_v2", [&] { veldo::cuda::streamGetCtx2(hStream, pCtx, pGreenCtx); });
}

// The driver value union is read through the runtime's cudaLaunchAttributeValue layout. Both
// pointers are checked for null before the stream is resolved, and attribute 0 is accepted and
// ignored.
QUORVANE_EXPORT CUresult cuStreamSetAttribute(CUstream hStream, CUstreamAttrID attr, const CUstreamAttrValue* value) {
  return driverCall("cuStreamSetAttribute", [&] {
    // Only the bytes of the chosen attribute are copied, for example 4 for a priority, from the
    // matching union member into the stream's attribute record.
    veldo::cuda::streamSetAttribute(hStream, attr, reinterpret_cast<const cudaLaunchAttributeValue*>(value));
  });
}

// An attribute the stream does not keep gives invalid value; the stream handle is then never
// resolved.
QUORVANE_EXPORT cudaError_t cudaStreamSetAttribute(cudaStream_t stream, cudaLaunchAttributeID attr,
                                                   const cudaLaunchAttributeValue* value) {
  return runtimeCall("cudaStreamSetAttribute", [&] { veldo::cuda::streamSetAttribute(stream, attr, value); });
}

// For attribute 0 the stream is still resolved, so a bad handle fails, but value_out is left
// untouched.
QUORVANE_EXPORT CUresult cuStreamGetAttribute(CUstream hStream, CUstreamAttrID attr, CUstreamAttrValue* value_out) {
  return driverCall("cuStreamGetAttribute", [&] {
    veldo::cuda::streamGetAttribute(hStream, attr, reinterpret_cast<cudaLaunchAttributeValue*>(value_out));
  });
}

// Only the chosen field of value is written; the rest of the union is left as the caller had it.
QUORVANE_EXPORT cudaError_t cudaStreamGetAttribute(cudaStream_t stream, cudaLaunchAttributeID attr,
                                                   cudaLaunchAttributeValue* value) {
  return runtimeCall("cudaStreamGetAttribute", [&] { veldo::cuda::streamGetAttribute(stream, attr, value); });
}

// The source is resolved before the destination, and the whole attribute record is copied,
// including attributes that were never set.
QUORVANE_EXPORT CUresult cuStreamCopyAttributes(CUstream dst, CUstream src) {
  return driverCall("cuStreamCopyAttributes", [&] { veldo::cuda::streamCopyAttributes(dst, src); });
}

QUORVANE_EXPORT cudaError_t cudaStreamCopyAttributes(cudaStream_t dst, cudaStream_t src) {
  return runtimeCall("cudaStreamCopyAttributes", [&] { veldo::cuda::streamCopyAttributes(dst, src); });
}

/// Managed memory is reachable from every stream: there is nothing to attach,
/// but the stream must be one.
QUORVANE_EXPORT cudaError_t cudaStreamAttachMemAsync(cudaStream_t stream, void*, size_t, unsigned int) {
  // The pointer, length and flags are not examined; only the stream handle can make this call
  // fail.
  return runtimeCall("cudaStreamAttachMemAsync", [&] { veldo::cuda::checkStreamHandle(stream); });
}

// Succeeds without checking for a context or touching any stream state.
QUORVANE_EXPORT cudaError_t cudaCtxResetPersistingL2Cache(void) { return cudaSuccess; }

// Like the runtime entry point, this never fails and changes nothing.
QUORVANE_EXPORT CUresult cuCtxResetPersistingL2Cache(void) { return CUDA_SUCCESS; }

// Per-thread variants: a null stream is the calling thread's default stream.
#define QUORVANE_STREAM_PER_THREAD(suffix)                                                                    \
  QUORVANE_EXPORT CUresult cuStreamSynchronize##suffix(CUstream s) {                                          \
    return cuStreamSynchronize(veldo::cuda::perThread(s));                                                    \
  }                                                                                                           \
  QUORVANE_EXPORT cudaError_t cudaStreamSynchronize##suffix(cudaStream_t s) {                                 \
    return cudaStreamSynchronize(veldo::cuda::perThread(s));                                                  \
  }                                                                                                           \
  QUORVANE_EXPORT CUresult cuStreamQuery##suffix(CUstream s) { return cuStreamQuery(veldo::cuda::perThread(s)); } \
  QUORVANE_EXPORT cudaError_t cudaStreamQuery##suffix(cudaStream_t s) {                                       \
    return cudaStreamQuery(veldo::cuda::perThread(s));                                                        \
  }                                                                                                           \
  QUORVANE_EXPORT CUresult cuStreamWaitEvent##suffix(CUstream s, CUevent e, unsigned int f) {                 \
    return cuStreamWaitEvent(veldo::cuda::perThread(s), e, f);                                                \
  }                                                                                                           \
  QUORVANE_EXPORT cudaError_t cudaStreamWaitEvent##suffix(cudaStream_t s, cudaEvent_t e, unsigned int f) {    \
    return cudaStreamWaitEvent(veldo::cuda::perThread(s), e, f);                                              \
  }                                                                                                           \
  QUORVANE_EXPORT CUresult cuStreamAddCallback##suffix(CUstream s, CUstreamCallback c, void* u, unsigned int f) { \
    return cuStreamAddCallback(veldo::cuda::perThread(s), c, u, f);                                           \
  }                                                                                                           \
  QUORVANE_EXPORT cudaError_t cudaStreamAddCallback##suffix(cudaStream_t s, cudaStreamCallback_t c, void* u,  \
                                                            unsigned int f) {                                 \
    return cudaStreamAddCallback(veldo::cuda::perThread(s), c, u, f);                                         \
  }                                                                                                           \
  QUORVANE_EXPORT CUresult cuLaunchHostFunc##suffix(CUstream s, CUhostFn fn, void* u) {                       \
    return cuLaunchHostFunc(veldo::cuda::perThread(s), fn, u);                                                \
  }                                                                                                           \
  QUORVANE_EXPORT cudaError_t cudaLaunchHostFunc##suffix(cudaStream_t s, cudaHostFn_t fn, void* u) {          \
    return cudaLaunchHostFunc(veldo::cuda::perThread(s), fn, u);                                              \
  }                                                                                                           \
  QUORVANE_EXPORT CUresult cuStreamGetDevice##suffix(CUstream s, CUdevice* d) {                               \
    return cuStreamGetDevice(veldo::cuda::perThread(s), d);                                                   \
  }                                                                                                           \
  QUORVANE_EXPORT cudaError_t cudaStreamGetDevice##suffix(cudaStream_t s, int* d) {                           \
    return cudaStreamGetDevice(veldo::cuda::perThread(s), d);                                                 \
  }                                                                                                           \
  QUORVANE_EXPORT CUresult cuStreamGetFlags##suffix(CUstream s, unsigned int* f) {                            \
    return cuStreamGetFlags(veldo::cuda::perThread(s), f);                                                    \
  }                                                                                                           \
  QUORVANE_EXPORT cudaError_t cudaStreamGetFlags##suffix(cudaStream_t s, unsigned int* f) {                   \
    return cudaStreamGetFlags(veldo::cuda::perThread(s), f);                                                  \
  }                                                                                                           \
  QUORVANE_EXPORT CUresult cuStreamGetPriority##suffix(CUstream s, int* p) { return cuStreamGetPriority(s, p); } \
  QUORVANE_EXPORT cudaError_t cudaStreamGetPriority##suffix(cudaStream_t s, int* p) {                         \
    return cudaStreamGetPriority(s, p);                                                                       \
  }                                                                                                           \
  QUORVANE_EXPORT CUresult cuStreamGetId##suffix(CUstream s, unsigned long long* id) {                        \
    return cuStreamGetId(veldo::cuda::perThread(s), id);                                                      \
  }                                                                                                           \
  QUORVANE_EXPORT cudaError_t cudaStreamGetId##suffix(cudaStream_t s, unsigned long long* id) {               \
    return cudaStreamGetId(veldo::cuda::perThread(s), id);                                                    \
  }                                                                                                           \
  QUORVANE_EXPORT CUresult cuStreamGetCtx##suffix(CUstream s, CUcontext* c) {                                 \
    return cuStreamGetCtx(veldo::cuda::perThread(s), c);                                                      \
  }                                                                                                           \
  QUORVANE_EXPORT CUresult cuStreamGetCtx_v2##suffix(CUstream s, CUcontext* c, CUgreenCtx* g) {               \
    return cuStreamGetCtx_v2(veldo::cuda::perThread(s), c, g);                                                \
  }                                                                                                           \
  QUORVANE_EXPORT CUresult cuStreamSetAttribute##suffix(CUstream s, CUstreamAttrID a, const CUstreamAttrValue* v) { \
    return cuStreamSetAttribute(veldo::cuda::perThread(s), a, v);                                             \
  }                                                                                                           \
  QUORVANE_EXPORT cudaError_t cudaStreamSetAttribute##suffix(cudaStream_t s, cudaLaunchAttributeID a,         \
                                                             const cudaLaunchAttributeValue* v) {             \
    return cudaStreamSetAttribute(veldo::cuda::perThread(s), a, v);                                           \
  }                                                                                                           \
  QUORVANE_EXPORT CUresult cuStreamGetAttribute##suffix(CUstream s, CUstreamAttrID a, CUstreamAttrValue* v) { \
    return cuStreamGetAttribute(veldo::cuda::perThread(s), a, v);                                             \
  }                                                                                                           \
  QUORVANE_EXPORT cudaError_t cudaStreamGetAttribute##suffix(cudaStream_t s, cudaLaunchAttributeID a,         \
                                                             cudaLaunchAttributeValue* v) {                   \
    return cudaStreamGetAttribute(veldo::cuda::perThread(s), a, v);                                           \
  }                                                                                                           \
  QUORVANE_EXPORT CUresult cuStreamCopyAttributes##suffix(CUstream d, CUstream s) {                           \
    return cuStreamCopyAttributes(veldo::cuda::perThread(d), veldo::cuda::perThread(s));                      \
  }                                                                                                           \
  QUORVANE_EXPORT cudaError_t cudaStreamCopyAttributes##suffix(cudaStream_t d, cudaStream_t s) {              \
    return cudaStreamCopyAttributes(veldo::cuda::perThread(d), veldo::cuda::perThread(s));                    \
  }                                                                                                           \
  QUORVANE_EXPORT cudaError_t cudaStreamAttachMemAsync##suffix(cudaStream_t s, void* p, size_t n, unsigned f) { \
    return cudaStreamAttachMemAsync(veldo::cuda::perThread(s), p, n, f);                                      \
  }

// Expands the same set of wrappers twice, with the _ptds and _ptsz suffixes. Each wrapper maps a
// null handle to 2, the calling thread's default stream, and then calls the base entry point, so
// failures are logged under the base name. The priority wrappers pass the handle through unmapped,
// since 0 and 2 are checked and answered alike.
QUORVANE_STREAM_PER_THREAD(_ptds)
QUORVANE_STREAM_PER_THREAD(_ptsz)

} // extern "C"
