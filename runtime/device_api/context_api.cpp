// The context entry points: creation, destruction, the thread's context
// stack, queries, synchronization and the attach count.
#include "device_api/context_api.h"

#include <cuda.h>
#include <cudaGL.h>
#include <quorvane/export.h>

#include "foundation/api_result_call.h"
#include "foundation/capture_guard.h"
#include "context/device.h"
#include "foundation/initialized_context.h"
#include "context/primary_context.h"
#include "device_api/context_api_support.h"
#include "engine/api/event_operations.h"
#include "engine/cuda_event.h"

namespace veldo::cuda {

using quorvane::ApiError;
using quorvane::ContextUse;
using quorvane::CUDAContext;
using quorvane::ThreadState;

namespace {

// The value cuCtxGetApiVersion writes for every live handle and for a null one.
constexpr unsigned int apiVersion = 12090;

// Null params, no affinity array or a count of zero or less pass at once. A CIG block is refused
// before any affinity entry is read. Each affinity entry must be of the SM-count type, so one
// entry of another type refuses the whole creation.
void checkCreateParams(const CUctxCreateParams* params) {
  if (!params) return;
  if (params->cigParams)
    throw ApiError(cudaErrorNotSupported, "%s", "CIG contexts are not yet supported by VELDO");
  if (!params->execAffinityParams || params->numExecAffinityParams <= 0) return;
  for (int i = 0; i < params->numExecAffinityParams; ++i)
    if (params->execAffinityParams[i].type != CU_EXEC_AFFINITY_TYPE_SM_COUNT)
      throw ApiError(cudaErrorNotSupported, "%s", "Unsupported context execution affiniy parameter type");
}

// The ordinal is checked against the library's device list before anything else, so with two
// devices a dev of 2 fails because 2 >= 2, and so does any negative dev. The new context is pushed
// and made current for the calling thread, and the thread's per-thread stream is cleared along
// with it.
void ctxCreate(CUcontext* pctx, const CUctxCreateParams* params, unsigned int flags, int dev) {
  if (dev < 0) throw ApiError(cudaErrorInvalidValue, "%s", "dev not valid");
  quorvane::LibraryContext& library = quorvane::initializedLibraryContext();
  if (static_cast<std::size_t>(dev) >= library.devices.size())
    throw ApiError(cudaErrorInvalidValue, "%s", "dev not valid");
  checkCreateParams(params);
  auto* context = new CUDAContext(library.getDevice(dev), 0);
  // Flags of 256 or more are refused, and the context just allocated is freed before the throw.
  if (flags >= 256) {
    delete context;
    throw ApiError(cudaErrorNotSupported, "%s", "unsupported flags");
  }
  {
    std::lock_guard<std::recursive_mutex> lock(context->mutex);
    context->deviceFlags = flags;
  }
  ThreadState& state = quorvane::currentThreadState();
  state.pushContext(true, context);
  state.currentContext = context;
  state.perThreadStream = nullptr;
  // A null pctx is accepted: the context is still created and made current, just not returned.
  if (pctx) *pctx = reinterpret_cast<CUcontext>(context);
}

// The context is held through ContextUse for the call, and a destroyed one is refused. Pushing
// stacks it over the thread's current context, which popContext brings back later.
void ctxPush(CUcontext ctx) {
  checkNotNull(ctx, "ctx");
  ContextUse use = ContextUse::live(contextOf(ctx));
  CUDAContext* context = use.get();
  ThreadState& state = quorvane::currentThreadState();
  state.pushContext(true, context);
  state.currentContext = context;
  state.perThreadStream = nullptr;
}

// A null handle pops the top entry, if there is one, so the context under it becomes current. Any
// other handle replaces the top entry rather than pushing, so two calls leave one entry. An empty
// stack gets a new entry instead.
void ctxSetCurrent(CUcontext ctx) {
  ThreadState& state = quorvane::currentThreadState();
  if (!ctx) {
    if (!state.contextStack.empty()) popContext(state);
    return;
  }
  ContextUse use = ContextUse::live(contextOf(ctx));
  CUDAContext* context = use.get();
  ThreadState::ContextStackEntry entry{1, context, context->getSerial()};
  if (state.contextStack.empty())
    state.contextStack.push_back(entry);
  else
    state.contextStack.back() = entry;
  state.currentContext = context;
  state.perThreadStream = nullptr;
}

/// The thread's current context for attach and detach: set, live and active.
ContextUse activeCurrentContext() {
  ThreadState& state = quorvane::currentThreadState();
  ContextUse use(state.currentContext);
  // When the global context epoch has moved since this thread last looked, the thread's stack is
  // checked again before the top entry's valid flag is read.
  if (state.contextEpoch != quorvane::contextEpoch.load(std::memory_order_seq_cst))
    quorvane::revalidateThreadContexts(state);
  CUDAContext* current = state.currentContext;
  // An invalid top entry means ctxDestroy destroyed that context while it sat on this thread's
  // stack, and it counts as no current context.
  bool destroyed = !state.contextStack.empty() && !state.contextStack.back().valid;
  if (!current || destroyed || !current->isActive())
    throw ApiError(cudaErrorInvalidValue, "%s", "No context is current to this thread.");
  return use;
}

// Each attach adds one to the retain count, and ctxDetach takes that one back. The handle written
// is the thread's active current context, which is then marked active.
void ctxAttach(CUcontext* pctx) {
  checkNotNull(pctx, "pctx");
  ContextUse use = activeCurrentContext();
  CUDAContext* context = use.get();
  *pctx = reinterpret_cast<CUcontext>(context);
  context->retainCount.fetch_add(1, std::memory_order_acq_rel);
  context->markActive();
}

// The handle must name the thread's active current context. The loop lowers the retain count by
// one unless it is already zero, and count keeps the value seen before the decrement. Two attaches
// then two detaches go 2 to 1 with no destroy, then 1 to 0 with a destroy. A detach with no attach
// sees 0 and destroys at once.
void ctxDetach(CUcontext ctx) {
  ContextUse use = activeCurrentContext();
  CUDAContext* context = use.get();
  if (contextOf(ctx) != context)
    throw ApiError(cudaErrorInvalidValue, "%s", "The provided context was not current to this thread.");
  std::uint32_t count = context->retainCount.load(std::memory_order_acquire);
  // Never wraps below zero: a detach without an attach destroys at once.
  while (count > 0 && !context->retainCount.compare_exchange_weak(count, count - 1)) {
  }
  if (count <= 1) cuCtxDestroy_v2(ctx);
}

} // namespace

void ctxGetDevice(CUdevice* device, CUcontext ctx) {
  checkNotNull(device, "device");
  ContextUse context = usedContext(ctx);
  *device = static_cast<CUdevice>(context->device->ordinal);
}

// Refused while the thread is capturing, before the context is looked up. Traps are checked only
// after the synchronize, so traps raised by the work just waited for are reported.
void ctxSynchronize(CUcontext ctx) {
  quorvane::checkNotCapturing("cudaDeviceSynchronize");
  ContextUse context = usedContext(ctx);
  context->synchronize();
  context->checkDeviceTraps();
}

// The context is claimed twice: once before the thread's stack is touched and once after, just
// before the delete. The refuse lambda throws unless the claim answers Claimed. Only the calling
// thread's stack changes here.
void ctxDestroy(CUDAContext* ctx) {
  checkNotNull(ctx, "pCtx");
  auto refuse = [](quorvane::DestroyClaim claim) {
    if (claim == quorvane::DestroyClaim::Primary)
      // The device keeps its primary context for the whole process.
      throw ApiError(cudaErrorDeviceUninitialized, "%s",
                     "A primary context cannot be destroyed; release or reset it instead");
    if (claim != quorvane::DestroyClaim::Claimed)
      throw ApiError(cudaErrorContextIsDestroyed, "%s", "Attempted to destroy the same context twice");
  };
  refuse(quorvane::claimForDestruction(ctx, false));
  ThreadState& state = quorvane::currentThreadState();
  // A current context is popped, so the entry under it becomes current. Otherwise each entry
  // naming it is marked invalid rather than removed, and later stack steps and cuCtxGetCurrent see
  // the stale entry for what it is.
  if (state.currentContext == ctx) {
    popContext(state);
  } else {
    for (ThreadState::ContextStackEntry& entry : state.contextStack)
      if (entry.context == ctx) entry.valid = 0;
  }
  refuse(quorvane::claimForDestruction(ctx, true));
  delete ctx;
}

void ctxRecordEvent(CUDAContext* ctx, CUevent event) {
  checkNotNull(ctx, "ctx");
  checkNotNull(event, "event");
  quorvane::checkHandle<CUevent_st>(event, "event");
  // The context must be live. The recording itself is left to recordOnContext on the event and
  // context.
  quorvane::ContextUse context = quorvane::ContextUse::live(ctx);
  recordOnContext(*event, *context.get());
}

/// Later work of the context's legacy default stream and of its blocking
/// streams waits for the event; its own non-blocking streams do not. The
/// streams made through a green context are that context's work, though
/// they live on its parent, so they wait as well.
void ctxWaitEvent(CUDAContext* ctx, CUevent event) {
  checkNotNull(event, "event");
  checkNotNull(ctx, "ctx");
  quorvane::checkHandle<CUevent_st>(event, "event");
  quorvane::ContextUse context = quorvane::ContextUse::live(ctx);
  // Every linked stream is checked for capture before anything is enqueued, so one capturing
  // stream refuses the call with no stream left waiting.
  std::vector<quorvane::Stream*> waiting = context->getLinkedStreams();
  for (quorvane::Stream* stream : waiting)
    if (stream->isCapturing())
      throw ApiError(cudaErrorStreamCaptureUnsupported, "%s", "cuCtxWaitEvent unsupported during stream capture");
  // The legacy stream goes first, since waiting.front() supplies the scheduler for the
  // interprocess wait.
  waiting.insert(waiting.begin(), context->getLegacyStream());
  // One snapshot of the record for every stream: read per stream, a record
  // made meanwhile would leave some streams waiting for the earlier record
  // and others for the later one. An interprocess record is waited for by
  // one host node, whose completion all of them wait for.
  quorvane::TrapSources traps;
  quorvane::Graph::EventPtr snapshot =
      event->block ? quorvane::submitIpcEventWait(*event, waiting.front()->getScheduler()) : event->getCurrent(traps);
  // A null snapshot leaves every stream untouched, traps included.
  if (!snapshot) return;
  // Done or not, the streams' next waits report the recorded work's traps.
  for (quorvane::Stream* stream : waiting) stream->followTrapsOf(traps);
  // A record already done with no failure for waiters needs no wait. A done record that failed
  // still gets a wait in each stream.
  if (snapshot->isDone() && !snapshot->failureForWaiters()) return;
  for (quorvane::Stream* stream : waiting) {
    // Each stream builds its own wait on the same snapshot, so all of them wait for the one
    // record.
    quorvane::StreamWork work = stream->getEventsWait(std::span<const quorvane::Graph::EventPtr>(&snapshot, 1));
    stream->enqueue(work);
  }
}

} // namespace veldo::cuda

namespace {

using veldo::cuda::driverCall;

} // namespace

extern "C" {

QUORVANE_EXPORT CUresult cuCtxCreate_v4(CUcontext* pctx, CUctxCreateParams* params, unsigned int flags,
                                        CUdevice dev) {
  // The older create entry points build a CUctxCreateParams and end here, so all of them share one
  // set of checks.
  return driverCall("cuCtxCreate_v4", [&] { veldo::cuda::ctxCreate(pctx, params, flags, dev); });
}

QUORVANE_EXPORT CUresult cuCtxCreate_v3(CUcontext* pctx, CUexecAffinityParam* paramsArray, int numParams,
                                        unsigned int flags, CUdevice dev) {
  CUctxCreateParams params{paramsArray, numParams, nullptr};
  return cuCtxCreate_v4(pctx, &params, flags, dev);
}

QUORVANE_EXPORT CUresult cuCtxCreate_v2(CUcontext* pctx, unsigned int flags, CUdevice dev) {
  // No affinity entries and no CIG block, so checkCreateParams returns at once.
  CUctxCreateParams params{nullptr, 0, nullptr};
  return cuCtxCreate_v4(pctx, &params, flags, dev);
}

QUORVANE_EXPORT CUresult cuCtxCreate(CUcontext* pctx, unsigned int flags, CUdevice dev) {
  return cuCtxCreate_v2(pctx, flags, dev);
}

// Created as a plain context; nothing GL-specific is done.
QUORVANE_EXPORT CUresult cuGLCtxCreate_v2(CUcontext* pctx, unsigned int flags, CUdevice dev) {
  return cuCtxCreate_v2(pctx, flags, dev);
}

QUORVANE_EXPORT CUresult cuGLCtxCreate(CUcontext* pctx, unsigned int flags, CUdevice dev) {
  return cuCtxCreate_v2(pctx, flags, dev);
}

QUORVANE_EXPORT CUresult cuCtxDestroy_v2(CUcontext ctx) {
  return driverCall("cuCtxDestroy", [&] { veldo::cuda::ctxDestroy(veldo::cuda::contextOf(ctx)); });
}

QUORVANE_EXPORT CUresult cuCtxDestroy(CUcontext ctx) { return cuCtxDestroy_v2(ctx); }

QUORVANE_EXPORT CUresult cuCtxPushCurrent_v2(CUcontext ctx) {
  return driverCall("cuCtxPushCurrent", [&] { veldo::cuda::ctxPush(ctx); });
}

QUORVANE_EXPORT CUresult cuCtxPushCurrent(CUcontext ctx) { return cuCtxPushCurrent_v2(ctx); }

// An empty stack is refused by popContext, and a null pctx still pops.
QUORVANE_EXPORT CUresult cuCtxPopCurrent_v2(CUcontext* pctx) {
  return driverCall("cuCtxPopCurrent", [&] {
    quorvane::CUDAContext* popped = veldo::cuda::popContext(quorvane::currentThreadState());
    if (pctx) *pctx = reinterpret_cast<CUcontext>(popped);
  });
}

QUORVANE_EXPORT CUresult cuCtxPopCurrent(CUcontext* pctx) { return cuCtxPopCurrent_v2(pctx); }

QUORVANE_EXPORT CUresult cuCtxSetCurrent(CUcontext ctx) {
  return driverCall("cuCtxSetCurrent", [&] { veldo::cuda::ctxSetCurrent(ctx); });
}

// The common path does not go through driverCall: once the null check and the epoch comparison
// pass, the pointer is written and success returned.
QUORVANE_EXPORT CUresult cuCtxGetCurrent(CUcontext* pctx) {
  if (!pctx) return CUDA_ERROR_INVALID_VALUE;
  quorvane::ThreadState& state = quorvane::currentThreadState();
  if (state.contextEpoch != quorvane::contextEpoch.load(std::memory_order_acquire)) [[unlikely]]
    quorvane::revalidateThreadContexts(state);
  if (!state.contextStack.empty() && !state.contextStack.back().valid) [[unlikely]] {
    // A destroyed current context is refused, not handed out.
    *pctx = nullptr;
    return driverCall("cuCtxGetCurrent", [] { quorvane::throwDestroyedCurrent(); });
  }
  *pctx = reinterpret_cast<CUcontext>(state.currentContext);
  return CUDA_SUCCESS;
}

// The answers need nothing of the context, but a handle given must name a
// live one; only a refusal takes the frame, so that it is logged.
QUORVANE_EXPORT CUresult cuCtxGetApiVersion(CUcontext ctx, unsigned int* version) {
  if (!version) return CUDA_ERROR_INVALID_VALUE;
  if (!veldo::cuda::isNullOrLive(ctx)) return driverCall("cuCtxGetApiVersion", quorvane::refuseContextHandle);
  *version = veldo::cuda::apiVersion;
  return CUDA_SUCCESS;
}

QUORVANE_EXPORT CUresult cuCtxGetId(CUcontext ctx, unsigned long long* ctxId) {
  if (!ctxId) return CUDA_ERROR_INVALID_VALUE;
  if (!veldo::cuda::isNullOrLive(ctx)) return driverCall("cuCtxGetId", quorvane::refuseContextHandle);
  *ctxId = reinterpret_cast<std::uintptr_t>(ctx);
  return CUDA_SUCCESS;
}

QUORVANE_EXPORT CUresult cuCtxGetDevice_v2(CUdevice* device, CUcontext ctx) {
  return driverCall("cuCtxGetDevice_v2", [&] { veldo::cuda::ctxGetDevice(device, ctx); });
}

// A null context means the calling thread's context.
QUORVANE_EXPORT CUresult cuCtxGetDevice(CUdevice* device) { return cuCtxGetDevice_v2(device, nullptr); }

QUORVANE_EXPORT CUresult cuCtxSynchronize_v2(CUcontext ctx) {
  return driverCall("cuCtxSynchronize_v2", [&] { veldo::cuda::ctxSynchronize(ctx); });
}

// A null context means the calling thread's context.
QUORVANE_EXPORT CUresult cuCtxSynchronize(void) { return cuCtxSynchronize_v2(nullptr); }

QUORVANE_EXPORT CUresult cuCtxAttach(CUcontext* pctx, unsigned int) {
  // The flags argument is not used.
  return driverCall("cuCtxAttach", [&] { veldo::cuda::ctxAttach(pctx); });
}

QUORVANE_EXPORT CUresult cuCtxDetach(CUcontext ctx) {
  return driverCall("cuCtxDetach", [&] { veldo::cuda::ctxDetach(ctx); });
}

QUORVANE_EXPORT CUresult cuCtxRecordEvent(CUcontext hCtx, CUevent hEvent) {
  return driverCall("cuCtxRecordEvent",
                    [&] { veldo::cuda::ctxRecordEvent(veldo::cuda::contextOf(hCtx), hEvent); });
}

QUORVANE_EXPORT CUresult cuCtxWaitEvent(CUcontext hCtx, CUevent hEvent) {
  return driverCall("cuCtxWaitEvent",
                    [&] { veldo::cuda::ctxWaitEvent(veldo::cuda::contextOf(hCtx), hEvent); });
}

// Every affinity type is reported as unsupported on every device, and the device is not checked.
QUORVANE_EXPORT CUresult cuDeviceGetExecAffinitySupport(int* pi, CUexecAffinityType, CUdevice) {
  if (!pi) return CUDA_ERROR_INVALID_VALUE;
  *pi = 0;
  return CUDA_SUCCESS;
}

} // extern "C"
