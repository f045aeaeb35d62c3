// The frame every dispatched NVRTC export runs its body in: it initializes
// the runtime, records the call into the profile and turns every exception
// into the result code the export returns.
#pragma once

#include <cstdint>
#include <utility>

#include <nvrtc.h>
#include <quorvane/library_context.h>
#include <veldo/rtc_exception.h>

#include "foundation/api_call_recorder.h"

namespace quorvane::rtc {

/// The export the calling thread is running; null outside a call. The
/// exception constructors take the API name from it.
extern thread_local const char* currentRtcApiName;

/// Reports the exception being handled (called inside a catch clause) as
/// the result code: converted to a veldo::RtcException, printed and thrown
/// to the application as the exception mode asks. The forced unwinding of a
/// cancelled thread passes through unchanged.
nvrtcResult reportCurrentRtcException();

/// Clears the API name, prints and rethrows `error` as the process's
/// exception mode asks, and returns its code.
nvrtcResult reportRtcException(const veldo::RtcException& error);

/// Runs `body` (no arguments, no result; it reports failures by throwing)
/// as the export `apiName`. Getting the library context initializes the
/// runtime with the first call; a failed initialization stays stored there.
template <typename Body> nvrtcResult runRtcApiCall(const char* apiName, Body&& body) {
  currentRtcApiName = apiName;
  try {
    LibraryContext* context = LibraryContext::get(true);
    ApiCallRecorder* recorder = context->apiCallRecorder.load(std::memory_order_acquire);
    if (recorder) {
      std::uint64_t start = recorder->readClock();
      std::forward<Body>(body)();
      recorder->writeApiCall(apiName, start);
    } else {
      std::forward<Body>(body)();
    }
  } catch (...) {
    return reportCurrentRtcException();
  }
  currentRtcApiName = nullptr;
  return NVRTC_SUCCESS;
}

} // namespace quorvane::rtc
