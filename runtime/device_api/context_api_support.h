// Checks and thread-state steps shared by the context entry points.
#pragma once

#include <cuda.h>

#include "core/foundation/api_error.h"
#include "core/cuda_context.h"
#include "core/cuda_context_registry.h"
#include "core/foundation/thread_state.h"

namespace veldo::cuda {

inline void checkNotNull(const void* pointer, const char* name) {
  if (!pointer) throw quorvane::ApiError(cudaErrorInvalidValue, "`%s` is null", name);
}

inline quorvane::CUDAContext* contextOf(CUcontext handle) {
  return reinterpret_cast<quorvane::CUDAContext*>(handle);
}

/// A handle the application passes in must name a live context: a destroyed
/// one is refused instead of being read.
inline quorvane::CUDAContext* requireLiveContext(CUcontext handle) {
  quorvane::CUDAContext* context = contextOf(handle);
  if (!quorvane::isLiveContext(context))
    throw quorvane::ApiError(cudaErrorDeviceUninitialized, "%s",
                             "The context has been destroyed or is not a context");
  return context;
}

/// The context an entry point acts on when given a null handle.
inline quorvane::CUDAContext* callingThreadContext() {
  return quorvane::currentContextOf(quorvane::currentThreadState());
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
