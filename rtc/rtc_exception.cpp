/*
 * Builds the NVRTC exception type: the export name is captured at construction, and the message
 * text is assembled lazily on first what().
 */
#include <veldo/rtc_exception.h>

#include <utility>

#include "rtc_api_call.h"
#include "rtc_error_strings.h"

namespace veldo {

// An exception built outside any export call gets an empty apiName.
RtcException::RtcException(std::uint32_t code, std::string message)
    : code(code), apiName(quorvane::rtc::currentRtcApiName ? quorvane::rtc::currentRtcApiName : ""),
      message(std::move(message)) {}

RtcException::RtcException(std::uint32_t code, const char* message) : RtcException(code, std::string(message)) {}

RtcException::RtcException(const RtcException& other) = default;

RtcException::~RtcException() = default;

const char* RtcException::what() const noexcept {
  // The text is built once and reused. Example: code 6 from nvrtcCompileProgram gives
  // "nvrtcCompileProgram: Program is already compiled., NVRTC error: \"Compilation\"".
  if (!whatText.empty()) return whatText.c_str();
  try {
    std::string text;
    if (!apiName.empty()) text += apiName + ": ";
    text += message + ", NVRTC error: \"" + quorvane::rtc::rtcErrorString(code) + "\"";
    whatText = std::move(text);
    return whatText.c_str();
  } catch (...) {
    // If building the text throws, this fixed text is returned instead.
    return "An exception occurred while formatting the Quorvane NVRTC exception";
  }
}

} // namespace veldo
