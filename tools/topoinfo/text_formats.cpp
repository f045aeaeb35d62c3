/*
 * Turns raw topology fields into text: a PCI location word into bus:device.function, a
 * 0-terminated UTF-16 name into UTF-8, and a list of counter IDs into runs. utf16ToUtf8 does all
 * the validation and throws before printUtf16 writes anything, so a bad name never leaves half its
 * text on the report.
 */
#include "text_formats.h"

#include <cstdio>
#include <stdexcept>

namespace topoinfo {

std::string formatPciLocation(std::uint32_t locationId) {
  char text[32];
  // For example, 0x0300 gives bus 03, device 0 (bits 3-7) and function 0, which prints "03:00.0".
  std::snprintf(text, sizeof text, "%02x:%02x.%x", (locationId >> 8) & 0xff, (locationId >> 3) & 0x1f,
                locationId & 0x7);
  std::string location = text;
  // Any set bit above 15 appends the whole word, since bus:device.function cannot show those bits.
  if (locationId >= 0x10000) {
    std::snprintf(text, sizeof text, " [0x%08x]", locationId);
    location += text;
  }
  return location;
}

namespace {

// Encodes by range: 0xe9 is below 0x800, so it becomes the two bytes c3 a9.
void appendUtf8(std::string& text, std::uint32_t codePoint) {
  if (codePoint < 0x80) {
    text += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    text += static_cast<char>(0xc0 | codePoint >> 6);
    text += static_cast<char>(0x80 | (codePoint & 0x3f));
  } else if (codePoint < 0x10000) {
    text += static_cast<char>(0xe0 | codePoint >> 12);
    text += static_cast<char>(0x80 | (codePoint >> 6 & 0x3f));
    text += static_cast<char>(0x80 | (codePoint & 0x3f));
  } else {
    text += static_cast<char>(0xf0 | codePoint >> 18);
    text += static_cast<char>(0x80 | (codePoint >> 12 & 0x3f));
    text += static_cast<char>(0x80 | (codePoint >> 6 & 0x3f));
    text += static_cast<char>(0x80 | (codePoint & 0x3f));
  }
}

bool isHighSurrogate(std::uint16_t unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool isLowSurrogate(std::uint16_t unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

[[noreturn]] void throwInvalidUnit(std::uint16_t unit, std::size_t index) {
  char text[96];
  std::snprintf(text, sizeof text, "Invalid UTF-16 name: unpaired surrogate 0x%04x at unit %zu", unit, index);
  throw std::range_error(text);
}

} // namespace

std::string utf16ToUtf8(std::span<const std::uint16_t> units) {
  std::size_t length = 0;
  while (length < units.size() && units[length] != 0) ++length;
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    std::uint16_t unit = units[i];
    // A low surrogate is only valid straight after a high one, and that case consumes it below, so
    // meeting one here means it is unpaired.
    if (isLowSurrogate(unit)) throwInvalidUnit(unit, i);
    if (!isHighSurrogate(unit)) {
      appendUtf8(text, unit);
      continue;
    }
    // A high surrogate that is the last unit before the end or the 0 unit, or that is followed by
    // anything but a low surrogate, is unpaired.
    if (i + 1 == length || !isLowSurrogate(units[i + 1])) throwInvalidUnit(unit, i);
    std::uint16_t low = units[++i];
    // For example, d83d de00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
    appendUtf8(text, 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xd800) << 10) + (low - 0xdc00));
  }
  return text;
}

void printUtf16(TopologyPrinter& printer, std::span<const std::uint16_t> units) {
  printer << utf16ToUtf8(units);
}

std::string formatIdRuns(std::span<const std::uint64_t> ids) {
  std::string text;
  for (std::size_t first = 0; first < ids.size();) {
    std::size_t last = first;
    // A run ends at the largest ID: the next one does not follow it.
    while (last + 1 < ids.size() && ids[last] != UINT64_MAX && ids[last + 1] == ids[last] + 1) ++last;
    if (!text.empty()) text += ", ";
    text += std::to_string(ids[first]);
    if (last != first) text += " - " + std::to_string(ids[last]);
    // A single ID leaves last equal to first and prints on its own; the next run starts just after
    // the last ID taken.
    first = last + 1;
  }
  return text;
}

} // namespace topoinfo
