/*
 * Formats text printf-style, then turns its markup tags and resets into ANSI sequences when colour
 * is on, or strips them, before writing to standard output.
 */
#include "markup_printer.h"

#include <cstdarg>
#include <cstdio>
#include <unistd.h>

#include "text_format.h"

namespace quorvane::profiler {
namespace {

bool startColour() {
  if (!::isatty(1)) return false;
  std::printf("\033[m");
  return true;
}

// Unknown tags map to nothing, so they vanish from the output even with colour on.
std::string_view tagSequence(std::string_view tag) {
  if (tag == "h") return "\033[33;1m";
  if (tag == "h1") return "\033[36;1m";
  if (tag == "f") return "\033[34;1m";
  if (tag == "f1") return "\033[35;1m";
  if (tag == "v") return "\033[1m";
  return {};
}

} // namespace

bool MarkupPrinter::colour = startColour();

void MarkupPrinter::print(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  ArgumentListEnd end{arguments};
  std::string text = vformatString(format, arguments);
  std::printf("%s", translate(text, colour).c_str());
}

// With colour off, "\033(v)5\033[m" becomes "5"; with it on, it becomes "\033[1m5\033[m". An
// escape followed by any byte other than "[" or "(" drops the escape and keeps the byte.
std::string MarkupPrinter::translate(std::string_view text, bool colour) {
  enum class State { Text, Escape, Csi, Tag } state = State::Text;
  std::string out;
  out.reserve(text.size());
  std::size_t tagStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char byte = text[i];
    switch (state) {
    case State::Text:
      if (byte == '\033')
        state = State::Escape;
      else
        out += byte;
      break;
    case State::Escape:
      if (byte == '[') {
        if (colour) out += "\033[";
        state = State::Csi;
      } else if (byte == '(') {
        tagStart = i + 1;
        state = State::Tag;
      } else {
        out += byte;
        state = State::Text;
      }
      break;
    case State::Csi:
      if (colour) out += byte;
      // A CSI sequence ends at its final byte, 0x40 to 0x7E, such as the "m" of a reset.
      if (byte >= 0x40 && byte <= 0x7E) state = State::Text;
      break;
    case State::Tag:
      if (byte == ')') {
        if (colour) out += tagSequence(text.substr(tagStart, i - tagStart));
        state = State::Text;
      }
      break;
    }
  }
  return out;
}

} // namespace quorvane::profiler
