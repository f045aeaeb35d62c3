// All normal output of the viewer passes through here: texts carry markup
// tags ("\033(h)" heading, "\033(h1)" sub-heading, "\033(f)" field,
// "\033(f1)" sub-field, "\033(v)" value) and "\033[m" resets, which become
// ANSI colours on a terminal and disappear otherwise.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::profiler {

class MarkupPrinter {
public:
  /// Whether tags become colours. Set before main: true exactly when
  /// standard output is a terminal, in which case a reset is written at once.
  static bool colour;

  /// printf-style formatting, markup translation, then standard output.
  [[gnu::format(printf, 1, 2)]] static void print(const char* format, ...);
  /// The markup of `text` turned into colours, or removed.
  static std::string translate(std::string_view text, bool colour);
};

} // namespace quorvane::profiler
