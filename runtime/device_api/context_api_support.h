// Checks and thread-state steps shared by the context entry points.
#pragma once

#include <cuda.h>

#include "context/context_use.h"
#include "foundation/api_error.h"
#include "context/cuda_context.h"
#include "context/cuda_context_registry.h"
#include "foundation/thread_state.h"

namespace veldo::cuda {

using quorvane::checkNotNull;

inline quorvane::CUDAContext* contextOf(CUcontext handle) {
  return reinterpret_cast<quorvane::CUDAContext*>(handle);
}

/// Whether a context handle is null or names a live context.
inline bool isNullOrLive(const void* handle) {
  return !handle || quorvane::isLiveContext(static_cast<const quorvane::CUDAContext*>(handle));
}

/// The context an entry point acts on, held for the call: a handle the
/// application passes in must name a live context (a destroyed one is
/// refused instead of being read); a null one stands for the calling
/// thread's context.
inline quorvane::ContextUse usedContext(CUcontext handle) {
  if (handle) return quorvane::ContextUse::live(contextOf(handle));
  return quorvane::ContextUse::current(quorvane::currentThreadState());
}

/// The context an entry point acts on when given no handle, held for the call.
inline quorvane::ContextUse callingThreadContext() {
  return quorvane::ContextUse::current(quorvane::currentThreadState());
}

/// Removes the top of the stack; the new top's context becomes current.
inline quorvane::CUDAContext* popContext(quorvane::ThreadState& state) {
  if (state.contextStack.empty())
    throw quorvane::ApiError(cudaErrorIllegalState, "%s", "no context to pop");
  quorvane::CUDAContext* popped = state.contextStack.back().context;
  state.contextStack.pop_back();
  state.currentContext = state.contextStack.empty() ? nullptr : state.contextStack.back().context;
  state.perThreadStream = nullptr;
  return popped;
}

} // namespace veldo::cuda
