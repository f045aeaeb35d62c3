#include "foundation/capture_guard.h"

#include "foundation/api_error.h"
#include "foundation/thread_state.h"

namespace quorvane {

std::atomic<std::uint32_t> globalModeCaptureCount{0};

void checkNotCapturing(const char* apiName) {
  ThreadState& state = currentThreadState();
  bool refused;
  switch (state.captureMode) {
  case ThreadState::CaptureRelaxed:
    refused = false;
    break;
  case ThreadState::CaptureThreadLocal:
    refused = state.captureCount != 0;
    break;
  default:
    // Global mode also guards the thread's own thread-local captures: their
    // work is no safer for the thread being in the wider mode.
    refused = globalModeCaptureCount.load(std::memory_order_relaxed) != 0 || state.captureCount != 0;
    break;
  }
  if (refused) {
    invalidateCapturesRefusing(state.captureMode, state);
    throw ApiError(cudaErrorStreamCaptureUnsupported,
                   "%s: disallowed due to ongoing graph capture operations", apiName);
  }
}

} // namespace quorvane
