#include "line_directive.h"

namespace quorvane::rtc {

std::string prependLineDirective(std::string_view name, std::string_view text) {
  std::string result = "#line 1 \"";
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      result += '\\';
      result += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      // Always three digits: a digit after the escape must not extend it.
      result += {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
                 static_cast<char>('0' + (byte & 7))};
    } else {
      result += c;
    }
  }
  result += "\"\n";
  result += text;
  return result;
}

} // namespace quorvane::rtc
