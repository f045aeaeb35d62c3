/*
 * Turns whatever escapes an RTC export body into an nvrtcResult. It also holds the per-thread name
 * of the running export, which RtcException constructors read. reportCurrentRtcException rethrows
 * the active exception to sort it by type. reportRtcException then clears the name and applies the
 * exception mode.
 */
#include "rtc_api_call.h"

#include <cstdio>
#include <cxxabi.h>

#include <veldo/exception.h>

namespace quorvane::rtc {

thread_local const char* currentRtcApiName = nullptr;

nvrtcResult reportCurrentRtcException() {
  // Each converted exception is built while the call's name is still set,
  // so it names the export.
  try {
    // Rethrowing the active exception requires a surrounding catch handler.
    throw;
  } catch (const veldo::RtcException& error) {
    return reportRtcException(error);
  } catch (const veldo::Exception& error) {
    return reportRtcException(veldo::RtcException(NVRTC_ERROR_INTERNAL_ERROR, error.what()));
  } catch (const std::exception& error) {
    return reportRtcException(veldo::RtcException(NVRTC_ERROR_INTERNAL_ERROR, error.what()));
  } catch (abi::__forced_unwind&) {
    currentRtcApiName = nullptr;
    throw;
  } catch (...) {
    return reportRtcException(veldo::RtcException(NVRTC_ERROR_INTERNAL_ERROR, "Unknown internal exception"));
  }
}

nvrtcResult reportRtcException(const veldo::RtcException& error) {
  // Cleared before any rethrow, so the name never outlives a call that leaves by exception.
  currentRtcApiName = nullptr;
  std::uint32_t mode = LibraryContext::get(false)->exceptionMode.load(std::memory_order_relaxed);
  if (mode & veldo::ExceptionModePrint) std::fprintf(stderr, "VELDO RTC exception: %s\n", error.what());
  // The copy keeps the original's apiName, because the name was just cleared.
  if (mode & veldo::ExceptionModeRethrow) throw veldo::RtcException(error);
  return static_cast<nvrtcResult>(error.code);
}

} // namespace quorvane::rtc
