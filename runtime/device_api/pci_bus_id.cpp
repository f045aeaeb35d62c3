#include "device_api/pci_bus_id.h"

namespace quorvane {
namespace {

struct Field {
  std::uint32_t value = 0;
  /// The value of the field's last digit (0 for an empty field).
  std::uint32_t lastDigit = 0;
  /// The character that ended the field.
  char terminator = 0;
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Reads one field at `text` and leaves `text` after its terminator (unless
/// the terminator is the end of the text).
Field readField(const char*& text) {
  Field field;
  int digit;
  while ((digit = hexDigit(*text)) >= 0) {
    field.value = field.value << 4 | static_cast<std::uint32_t>(digit);
    field.lastDigit = static_cast<std::uint32_t>(digit);
    ++text;
  }
  field.terminator = *text;
  if (*text) ++text;
  return field;
}

PciBusAddress address(std::uint32_t domain, std::uint32_t bus, std::uint32_t device,
                      std::uint32_t function) {
  return {domain, static_cast<std::uint16_t>(bus * 256 + device % 32 * 8 + function % 8)};
}

} // namespace

std::optional<PciBusAddress> parsePciBusId(const char* text) {
  Field first = readField(text);
  if (first.terminator != ':') return std::nullopt;
  Field second = readField(text);
  if (second.terminator == '.') {
    Field function = readField(text);
    if (function.terminator != 0) return std::nullopt;
    return address(0, first.value, second.value, function.value);
  }
  if (second.terminator != ':') return std::nullopt;
  Field third = readField(text);
  if (third.terminator == 0) return address(first.value, second.value, third.value, 0);
  if (third.terminator != '.') return std::nullopt;
  Field function = readField(text);
  if (function.terminator != 0) return std::nullopt;
  return address(first.value, second.value, third.value, function.lastDigit);
}

std::array<char, 13> formatPciBusId(std::uint32_t domain, std::uint32_t location) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::uint32_t bus = location >> 8 & 0xff, device = location >> 3 & 0x1f, function = location & 7;
  std::array<char, 13> text{};
  for (int i = 0; i < 4; ++i) text[static_cast<std::size_t>(i)] = digits[domain >> (12 - 4 * i) & 0xf];
  text[4] = ':';
  text[5] = digits[bus >> 4];
  text[6] = digits[bus & 0xf];
  text[7] = ':';
  text[8] = digits[device >> 4];
  text[9] = digits[device & 0xf];
  text[10] = '.';
  text[11] = digits[function];
  text[12] = 0;
  return text;
}

} // namespace quorvane
