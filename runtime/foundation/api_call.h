// The call frames of the exported entry points.
//
// Every exported CUDA entry point runs its body inside one of two frames that
// turn the runtime's exceptions into the result code it returns, refuse every
// call after a failed initialization, keep the thread's last error (runtime
// API only), write the error log and apply the exception mode:
//
//  - runApiCallInline, expanded inside the entry point itself (most entry
//    points): no nesting marker, no flavour; the last error is kept for names
//    starting "cuda", and messages are logged as "<apiName>: <message>";
//  - runApiCall, the shared frame for closure wrappers: keeps the nesting
//    marker, so a call made from inside another call's body rethrows to the
//    outer call, which reports the failure once under its own name.
//
// No exception leaves either frame except the copy that VELDO_EXCEPTIONS bit 0
// asks for (and the nested shared frame's rethrow to its enclosing frame).
// Either frame unpins, when it ends, the objects its call pinned
// (call_pins.h), and a runtime-API call's frame marks the thread as running
// one (runtime_api_scope.h).
// The forced unwinding of a cancelled thread is not an error: every frame lets
// it pass (rethrowForcedUnwind), since swallowing it aborts the process.
//
// While profiling is on, both frames record each call whose body returned
// normally (ApiCallRecorder); a nested shared-frame call belongs to its outer
// call and is not recorded on its own.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>

#include "foundation/api_call_recorder.h"
#include "foundation/api_error.h"
#include "foundation/call_pins.h"
#include "foundation/library_context_access.h"
#include "foundation/runtime_api_scope.h"

namespace quorvane {

/// Shared frame. `runtimeApi` is 1 for runtime-API calls, 0 for the driver API.
QUORVANE_EXPORT cudaError runApiCall(const char* apiName, std::function<void()>& body, std::uint8_t runtimeApi);

/// Stores the last error (runtime flavour), rethrows when nested, else reports.
QUORVANE_EXPORT cudaError handleApiException(ApiError& error, const char* apiName, bool nested);
/// Logs, prints and rethrows the failure as the exception mode asks; returns
/// its code.
QUORVANE_EXPORT cudaError reportApiException(const char* apiName, ApiError& error);
/// The inline frame's report: names the failure after the API, keeps it as the
/// last error for "cuda" names, then reportApiException.
QUORVANE_EXPORT cudaError reportInlineApiException(const char* apiName, ApiError& error);
/// The inline frame's catch clauses for exceptions of other types; out of
/// line so that the entry points stay small.
QUORVANE_EXPORT cudaError reportInlineStdException(const char* apiName, const std::exception& error);
QUORVANE_EXPORT cudaError reportInlineUnknownException(const char* apiName);

/// Called in a catch-all clause: rethrows the exception being handled when it
/// is the forced unwinding of a cancelled thread, else returns.
QUORVANE_EXPORT void rethrowForcedUnwind();

/// A copy of the stored initialization failure, thrown into the frame.
[[noreturn]] QUORVANE_EXPORT void throwInitError(const ApiError& stored);

/// Runs `body`, then records the call when a profile is being written. With
/// profiling off this costs the load and one predictable branch on each side
/// of the body; the body is expanded once.
template <typename Body>
[[gnu::always_inline]] inline void runRecordedBody(LibraryContext* context, const char* apiName, Body&& body) {
  ApiCallRecorder* recorder = context->apiCallRecorder.load(std::memory_order_acquire);
  std::uint64_t start = 0;
  if (recorder) [[unlikely]]
    start = recorder->readClock();
  body();
  if (recorder) [[unlikely]]
    recorder->writeApiCall(apiName, start);
}

/// Inline frame. `body` is any callable without arguments; its result is
/// ignored (bodies write their outputs through captured references).
template <typename Body>
[[gnu::always_inline]] inline cudaError runApiCallInline(const char* apiName, Body&& body) {
  CallPinScope pins;
  RuntimeApiScope flavour(isRuntimeApiName(apiName));
  try {
    LibraryContext* context = libraryContext();
    if (const ApiError* stored = context->getInitError()) [[unlikely]]
      throwInitError(*stored);
    runRecordedBody(context, apiName, body);
    return cudaSuccess;
  } catch (ApiError& error) {
    return reportInlineApiException(apiName, error);
  } catch (const std::exception& error) {
    return reportInlineStdException(apiName, error);
  } catch (...) {
    rethrowForcedUnwind();
    return reportInlineUnknownException(apiName);
  }
}

/// Frame of the registration functions called by compiled code: the body runs
/// directly (no marker, no initialization check); a failure goes through the
/// shared frame with runtime flavour, which reports a stored initialization
/// failure in its place.
template <typename Body>
inline cudaError runRegistrationCall(const char* apiName, Body&& body) {
  CallPinScope pins;
  RuntimeApiScope flavour(true);
  try {
    body();
    return cudaSuccess;
  } catch (...) {
    rethrowForcedUnwind();
    std::exception_ptr failure = std::current_exception();
    std::function<void()> rethrow = [&failure] { std::rethrow_exception(failure); };
    return runApiCall(apiName, rethrow, 1);
  }
}

} // namespace quorvane
