// Stream handles as the entry points see them, and their shared checks.
#pragma once

#include <cstdint>

#include <cuda.h>

#include "core/cuda_context.h"
#include "core/cuda_context_registry.h"
#include "core/foundation/api_error.h"
#include "core/foundation/thread_state.h"
#include "device_api/context_api_support.h"
#include "engine/stream.h"

namespace veldo::cuda {

/// 2 is the calling thread's per-thread default stream; 0 and 1 the current
/// context's legacy default stream; anything else must name a live stream
/// (code 400 otherwise).
inline quorvane::Stream& resolveStream(CUstream handle) {
  auto value = reinterpret_cast<std::uintptr_t>(handle);
  if (value > 2) [[likely]]
    return quorvane::checkHandle<quorvane::Stream>(handle, "stream");
  quorvane::ThreadState& state = quorvane::currentThreadState();
  if (value == 2) return *state.getPerThreadStream();
  return *quorvane::currentContextOf(state)->getLegacyStream();
}

inline CUstream handleOf(quorvane::Stream& stream) { return reinterpret_cast<CUstream>(&stream); }

/// The CUDA context that owns the stream.
inline quorvane::CUDAContext& contextOf(quorvane::Stream& stream) {
  return static_cast<quorvane::CUDAContext&>(stream.getOwner());
}

/// A per-thread variant: handle 0 means the per-thread default stream.
inline CUstream perThread(CUstream handle) { return handle ? handle : reinterpret_cast<CUstream>(2); }

} // namespace veldo::cuda
