// Green contexts of the driver API and execution contexts of the runtime
// API. A green context is a derived context of its device's primary context:
// a context of its own whose non-blocking streams live on the parent.
#include <cstdint>
#include <memory>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "context/device.h"
#include "foundation/api_result_call.h"
#include "foundation/initialized_context.h"
#include "device_api/context_api.h"
#include "device_api/context_api_support.h"
#include "device_api/device_resources.h"
#include "engine/api/stream_operations.h"

namespace veldo::cuda {

using quorvane::ApiError;
using quorvane::ContextUse;
using quorvane::CUDAContext;

namespace {

// Only cuGreenCtxCreate requires this bit; cudaGreenCtxCreate passes its flags on unchecked.
constexpr unsigned greenDefaultStreamFlag = CU_GREEN_CTX_DEFAULT_STREAM;
// Both stream-creation paths below require this bit; only the execution-context form supplies it
// when the flags are zero.
constexpr unsigned nonBlockingFlag = CU_STREAM_NON_BLOCKING;

// Only casts the opaque handle, without any check, so every caller must still test liveness
// itself, through ContextUse::live, isLiveContext or isNullOrLive.
CUDAContext* contextOfHandle(const void* handle) { return static_cast<CUDAContext*>(const_cast<void*>(handle)); }

/// Builds a green context on the primary context of `dev` from the
/// descriptor's records; the descriptor is freed once the context exists and
/// left untouched when creation fails.
void greenCtxCreate(CUDAContext** phCtx, CUdevResourceDesc desc, int dev, unsigned flags) {
  // Every argument is checked before anything is built, so a refused call leaves the descriptor
  // and *phCtx as they were.
  checkNotNull(phCtx, "phCtx");
  checkNotNull(desc, "desc");
  quorvane::checkHandle<CUdevResourceDesc_st>(desc, "desc");
  quorvane::LibraryContext& library = quorvane::initializedLibraryContext();
  // The parent is the device's primary context, so every green context of one device shares the
  // same parent.
  CUDAContext* parent = library.getPrimaryContext(dev);
  quorvane::DerivedContextInfo info;
  info.parent = parent;
  info.flags = flags;
  // The records are read here, while the descriptor is still alive; it is deleted at the end of
  // this function.
  info.resources = desc->records;
  // Until release() below, the unique_ptr owns the new context, so an exception from any later
  // step frees it again.
  auto context = std::make_unique<CUDAContext>(library.getDevice(dev), 0, std::move(info));
  // A descriptor serves one creation: of two racing ones, the second is
  // refused.
  if (!quorvane::retireHandle(desc, quorvane::HandleKind::resourceDescriptor))
    quorvane::refuseHandle("desc", quorvane::HandleKind::resourceDescriptor);
  *phCtx = context.release();
  // The descriptor was retired first, so no other creation can reach it when it is deleted here.
  delete desc;
}

// A null handle stands for the calling thread's current context, which must then be a green
// context.
void greenCtxGetId(CUDAContext* handle, unsigned long long* id) {
  checkNotNull(id, "greenCtxId");
  if (!handle) {
    quorvane::ThreadState& state = quorvane::currentThreadState();
    // When the global epoch has moved since this thread last looked, its cached contexts may be
    // stale and are checked again before they are read.
    if (state.contextEpoch != quorvane::contextEpoch.load(std::memory_order_acquire))
      quorvane::revalidateThreadContexts(state);
    // The top of the context stack can still name a context that was since destroyed; that counts
    // as no current context.
    bool destroyed = !state.contextStack.empty() && !state.contextStack.back().valid;
    if (!state.currentContext || destroyed)
      throw ApiError(cudaErrorInvalidValue, "%s", "No cuda context is currently set.");
    // An ordinary current context is refused; only a derived context has a green-context id.
    if (!state.currentContext->derived)
      throw ApiError(cudaErrorInvalidValue, "%s", "The current cuda context does not correspond to a green context.");
    // The green context's own number, as the handle form reports it.
    handle = state.currentContext;
  } else if (!quorvane::isLiveContext(handle)) {
    // A non-null handle only has to be a live context.
    quorvane::refuseContextHandle();
  }
  *id = reinterpret_cast<std::uintptr_t>(handle);
}

/// A non-blocking stream made through `ctx`: for a green context a stream
/// of its parent linked to it, for any other an ordinary one.
void createNonBlockingStream(CUstream* phStream, CUDAContext* ctx) {
  // ContextUse::live checks that the context still exists and holds it while the stream is
  // created.
  ContextUse context = ContextUse::live(ctx);
  *phStream = handleOf(*context->createStream(false));
}

// No default is supplied here: flags of zero are refused, because the non-blocking bit is missing.
void greenCtxStreamCreate(CUstream* phStream, CUDAContext* greenCtx, unsigned flags) {
  checkNotNull(phStream, "phStream");
  checkNotNull(greenCtx, "greenCtx");
  if (!(flags & nonBlockingFlag)) throw ApiError(cudaErrorInvalidValue, "%s", "CU_STREAM_NON_BLOCKING is required.");
  createNonBlockingStream(phStream, greenCtx);
}

void executionCtxStreamCreate(CUstream* phStream, CUDAContext* ctx, unsigned flags) {
  checkNotNull(phStream, "phStream");
  checkNotNull(ctx, "ctx");
  // Zero means non-blocking; any other value must contain the bit, and other bits are ignored. For
  // example, 0 becomes CU_STREAM_NON_BLOCKING, while 2 lacks the bit and is refused.
  if (flags == 0) flags = nonBlockingFlag;
  if (!(flags & nonBlockingFlag)) throw ApiError(cudaErrorInvalidValue, "%s", "Only cudaStreamNonBlocking is allowed.");
  createNonBlockingStream(phStream, ctx);
}

// A null stream handle is refused, so the default stream never yields a green context.
void streamGetGreenCtx(CUstream handle, CUgreenCtx* phCtx) {
  checkNotNull(handle, "hStream");
  checkNotNull(phCtx, "phCtx");
  *phCtx = reinterpret_cast<CUgreenCtx>(greenContextOf(resolveStream(handle)));
}

// A device's execution context is its primary context, handed out as the same pointer.
void deviceGetExecutionCtx(cudaExecutionContext_t* ctx, int device) {
  checkNotNull(ctx, "ctx");
  CUDAContext* primary = quorvane::initializedLibraryContext().getPrimaryContext(device);
  *ctx = reinterpret_cast<cudaExecutionContext_t>(primary);
}

// The ordinal is read from the context's own device, after the liveness check.
void executionCtxGetDevice(int* device, CUDAContext* ctx) {
  checkNotNull(device, "device");
  checkNotNull(ctx, "ctx");
  ContextUse context = ContextUse::live(ctx);
  *device = static_cast<int>(context->device->ordinal);
}

} // namespace

} // namespace veldo::cuda

namespace {

using veldo::cuda::contextOfHandle;

using veldo::cuda::driverCall;

} // namespace

extern "C" {

// The flag is checked before any pointer check, so a call without CU_GREEN_CTX_DEFAULT_STREAM
// fails on its flags even when phCtx is null.
QUORVANE_EXPORT CUresult cuGreenCtxCreate(CUgreenCtx* phCtx, CUdevResourceDesc desc, CUdevice dev, unsigned int flags) {
  return driverCall("cuGreenCtxCreate", [&] {
    if (!(flags & veldo::cuda::greenDefaultStreamFlag))
      throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "CU_GREEN_CTX_DEFAULT_STREAM is required.");
    veldo::cuda::greenCtxCreate(reinterpret_cast<quorvane::CUDAContext**>(phCtx), desc, dev, flags);
  });
}

// Unlike the driver form, this form accepts flags without CU_GREEN_CTX_DEFAULT_STREAM.
QUORVANE_EXPORT cudaError_t cudaGreenCtxCreate(cudaExecutionContext_t* phCtx, cudaDevResourceDesc_t desc, int device,
                                               unsigned int flags) {
  return quorvane::runApiCallInline("cudaGreenCtxCreate", [&] {
    veldo::cuda::greenCtxCreate(reinterpret_cast<quorvane::CUDAContext**>(phCtx), desc, device, flags);
  });
}

// Green contexts are destroyed by the same path as ordinary contexts.
QUORVANE_EXPORT CUresult cuGreenCtxDestroy(CUgreenCtx hCtx) {
  return driverCall("cuGreenCtxDestroy", [&] { veldo::cuda::ctxDestroy(contextOfHandle(hCtx)); });
}

QUORVANE_EXPORT cudaError_t cudaGreenCtxDestroy(cudaExecutionContext_t ctx) {
  return quorvane::runApiCallInline("cudaGreenCtxDestroy", [&] { veldo::cuda::ctxDestroy(contextOfHandle(ctx)); });
}

// A green context handle is itself a context handle, so it is passed through unchanged; a null
// handle yields a null context.
QUORVANE_EXPORT CUresult cuCtxFromGreenCtx(CUcontext* pContext, CUgreenCtx hCtx) {
  return driverCall("cuCtxFromGreenCtx", [&] {
    veldo::cuda::checkNotNull(pContext, "pContext");
    if (!veldo::cuda::isNullOrLive(hCtx)) quorvane::refuseContextHandle();
    *pContext = reinterpret_cast<CUcontext>(hCtx);
  });
}

// With a null greenCtx, the id comes from the calling thread's current context.
QUORVANE_EXPORT CUresult cuGreenCtxGetId(CUgreenCtx greenCtx, unsigned long long* greenCtxId) {
  return driverCall("cuGreenCtxGetId", [&] { veldo::cuda::greenCtxGetId(contextOfHandle(greenCtx), greenCtxId); });
}

QUORVANE_EXPORT CUresult cuStreamGetGreenCtx(CUstream hStream, CUgreenCtx* phCtx) {
  return driverCall("cuStreamGetGreenCtx", [&] { veldo::cuda::streamGetGreenCtx(hStream, phCtx); });
}

// The trailing int is ignored.
QUORVANE_EXPORT CUresult cuGreenCtxStreamCreate(CUstream* phStream, CUgreenCtx greenCtx, unsigned int flags, int) {
  return driverCall("cuGreenCtxStreamCreate",
                    [&] { veldo::cuda::greenCtxStreamCreate(phStream, contextOfHandle(greenCtx), flags); });
}

// Recording and waiting share the ordinary context functions, applied to the green context itself.
QUORVANE_EXPORT CUresult cuGreenCtxRecordEvent(CUgreenCtx hCtx, CUevent hEvent) {
  return driverCall("cuGreenCtxRecordEvent", [&] { veldo::cuda::ctxRecordEvent(contextOfHandle(hCtx), hEvent); });
}

QUORVANE_EXPORT CUresult cuGreenCtxWaitEvent(CUgreenCtx hCtx, CUevent hEvent) {
  return driverCall("cuGreenCtxWaitEvent", [&] { veldo::cuda::ctxWaitEvent(contextOfHandle(hCtx), hEvent); });
}

// Fails as getPrimaryContext does for a device ordinal it does not accept.
QUORVANE_EXPORT cudaError_t cudaDeviceGetExecutionCtx(cudaExecutionContext_t* ctx, int device) {
  return quorvane::runApiCallInline("cudaDeviceGetExecutionCtx",
                                    [&] { veldo::cuda::deviceGetExecutionCtx(ctx, device); });
}

QUORVANE_EXPORT cudaError_t cudaExecutionCtxGetDevice(int* device, cudaExecutionContext_t ctx) {
  return quorvane::runApiCallInline("cudaExecutionCtxGetDevice",
                                    [&] { veldo::cuda::executionCtxGetDevice(device, contextOfHandle(ctx)); });
}

// Unlike greenCtxGetId, a null handle is not resolved to the current context: it yields the id 0.
QUORVANE_EXPORT cudaError_t cudaExecutionCtxGetId(cudaExecutionContext_t ctx, unsigned long long* ctxId) {
  return quorvane::runApiCallInline("cudaExecutionCtxGetId", [&] {
    veldo::cuda::checkNotNull(ctxId, "ctxId");
    if (!veldo::cuda::isNullOrLive(ctx)) quorvane::refuseContextHandle();
    *ctxId = reinterpret_cast<std::uintptr_t>(ctx);
  });
}

// The trailing int is ignored.
QUORVANE_EXPORT cudaError_t cudaExecutionCtxStreamCreate(cudaStream_t* phStream, cudaExecutionContext_t ctx,
                                                         unsigned int flags, int) {
  return quorvane::runApiCallInline("cudaExecutionCtxStreamCreate", [&] {
    veldo::cuda::executionCtxStreamCreate(phStream, contextOfHandle(ctx), flags);
  });
}

} // extern "C"
