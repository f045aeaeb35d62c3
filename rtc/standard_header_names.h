// The include names of the C and C++ standard headers, whose copies a
// caller supplies are never mounted: the compiler driver uses its own.
#pragma once

#include <string_view>

namespace quorvane::rtc {

bool isStandardHeaderName(std::string_view includeName);

} // namespace quorvane::rtc
