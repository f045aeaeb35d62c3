#include "rtc_error_strings.h"

#include <array>

namespace quorvane::rtc {
namespace {

/// Indexed by the code, as the published NVRTC declarations number them.
constexpr std::array<const char*, 13> rtcErrorStrings = {
    "Success",
    "Out of memory",
    "Program creation failure",
    "Invalid input",
    "Invalid program",
    "Invalid option",
    "Compilation",
    "Builtin operation failure",
    "No name expressions after compilation",
    "No lowered names before compilation",
    "Name expression not valid",
    "Internal error",
    "Time file write failed",
};

} // namespace

const char* rtcErrorString(std::uint32_t code) noexcept {
  return code < rtcErrorStrings.size() ? rtcErrorStrings[code] : "Unknown error";
}

} // namespace quorvane::rtc
