// Stream handles as the entry points see them, and their shared checks.
#pragma once

#include <cstdint>

#include <cuda.h>

#include "context/context_use.h"
#include "context/cuda_context.h"
#include "foundation/call_pins.h"
#include "context/cuda_context_registry.h"
#include "foundation/api_error.h"
#include "foundation/thread_state.h"
#include "device_api/context_api_support.h"
#include "engine/stream.h"

namespace veldo::cuda {

/// The CUDA context that owns the stream.
inline quorvane::CUDAContext& contextOf(quorvane::Stream& stream) {
  return static_cast<quorvane::CUDAContext&>(stream.getOwner());
}

/// 2 is the calling thread's per-thread default stream; 0 and 1 the current
/// context's legacy default stream; anything else must name a live stream
/// (code 400 otherwise). The stream's context is pinned for the rest of the
/// call (context_use.h), so that no reset or destroy tears the stream down
/// under it; code 709 (201) while another thread resets (destroys) it.
inline quorvane::Stream& resolveStream(CUstream handle) {
  auto value = reinterpret_cast<std::uintptr_t>(handle);
  if (value > 2) [[likely]] {
    const std::uint32_t mark = quorvane::callPinCount;
    for (;;) {
      quorvane::Stream* stream = quorvane::liveHandleObject<quorvane::Stream>(handle);
      if (!stream) [[unlikely]] {
        // A reset or destroy that retired the stream waits for the pins
        // taken here: they go before the refusal unwinds.
        quorvane::unpinCallsFrom(mark);
        quorvane::refuseHandle("stream", quorvane::HandleKind::stream);
      }
      quorvane::CUDAContext& owner = contextOf(*stream);
      quorvane::pinForCall(&owner);
      // Checked again once pinned: a reset or destroy retires the context's
      // streams before it waits for the calls that pin it.
      stream = quorvane::liveHandleObject<quorvane::Stream>(handle);
      if (stream && &contextOf(*stream) == &owner) return *stream;
    }
  }
  quorvane::ThreadState& state = quorvane::currentThreadState();
  quorvane::CUDAContext& context = quorvane::currentContextForCall(state);
  if (value == 2) return *state.getPerThreadStream();
  return *context.getLegacyStream();
}

/// A stream handle of a call that does not act on the stream (or not this
/// time: an empty copy, a zero-size allocation) is checked all the same: 0,
/// 1, 2 or a live stream, code 400 otherwise. Nothing is resolved, so no
/// context is made for it.
inline void checkStreamHandle(CUstream handle) {
  if (reinterpret_cast<std::uintptr_t>(handle) > 2) quorvane::checkHandle<quorvane::Stream>(handle, "stream");
}

inline CUstream handleOf(quorvane::Stream& stream) { return reinterpret_cast<CUstream>(&stream); }

/// A per-thread variant: handle 0 means the per-thread default stream.
inline CUstream perThread(CUstream handle) { return handle ? handle : reinterpret_cast<CUstream>(2); }

} // namespace veldo::cuda
