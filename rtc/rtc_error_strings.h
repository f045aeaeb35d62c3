// The texts of the NVRTC result codes.
#pragma once

#include <cstdint>

namespace quorvane::rtc {

/// The text of a result code; "Unknown error" for codes above 12 (taken as
/// unsigned, so negative codes too). Static texts.
const char* rtcErrorString(std::uint32_t code) noexcept;

} // namespace quorvane::rtc
