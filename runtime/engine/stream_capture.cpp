/*
 * Every capture step defined here throws cudaErrorNotSupported through captureUnavailable, so no
 * stream enters capture; abandonCapture only resets the capture state.
 */
#include "engine/stream_capture.h"

#include "core/foundation/api_error.h"
#include "engine/cuda_event.h"
#include "engine/stream.h"

namespace quorvane {
namespace {

// Marked noreturn, so the steps need no return path after calling it.
[[noreturn]] void captureUnavailable() {
  throw ApiError(cudaErrorNotSupported, "%s", "Stream capture is not available in this build");
}

} // namespace

void captureHostFunction(Stream&, void (*)(void*), void*) { captureUnavailable(); }

void captureStreamCallback(Stream&, void (*)(CUstream_st*, CUresult, void*), CUstream_st*, void*) {
  captureUnavailable();
}

void captureCopy(Stream&, const CopyGeometry&) { captureUnavailable(); }

void captureEventRecord(CUevent_st&, Stream&, unsigned) { captureUnavailable(); }

void captureEventWait(Stream&, CUevent_st&, unsigned) { captureUnavailable(); }

void joinCaptureThroughEvent(Stream&, CUevent_st&) { captureUnavailable(); }

// A default StreamCapture has a null graph, so the stream reads as not capturing afterwards.
void abandonCapture(Stream& stream) noexcept { stream.capture = StreamCapture(); }

} // namespace quorvane
