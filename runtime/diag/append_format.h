// Appending printf-formatted lines to a report's text.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>

namespace quorvane {

/// Appends the formatted text, cut at 255 characters.
template <typename... Values> void appendFormat(std::string& text, const char* pattern, Values... values) {
  char line[256];
  int length = std::snprintf(line, sizeof(line), pattern, values...);
  if (length > 0) text.append(line, std::min<std::size_t>(length, sizeof(line) - 1));
}

} // namespace quorvane
