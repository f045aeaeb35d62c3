#include "device_api/pci_bus_id.h"

namespace quorvane {
namespace {

struct Field {
  /// Stops growing once past 32 bits, so an overlong field stays too large.
  std::uint64_t value = 0;
  /// The character that ended the field.
  char terminator = 0;
};

constexpr std::uint64_t maxDomain = 0xffffffff, maxBus = 0xff, maxDevice = 0x1f, maxFunction = 7;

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
    if (field.value <= maxDomain) field.value = field.value << 4 | static_cast<std::uint64_t>(digit);
    ++text;
  }
  field.terminator = *text;
  if (*text) ++text;
  return field;
}

/// Nothing is folded into range: a bus, device or function too large for
/// its place names no device, so the text is refused.
std::optional<PciBusAddress> address(const Field& domain, const Field& bus, const Field& device,
                                     const Field& function) {
  if (domain.value > maxDomain || bus.value > maxBus || device.value > maxDevice ||
      function.value > maxFunction)
    return std::nullopt;
  return PciBusAddress{static_cast<std::uint32_t>(domain.value),
                       static_cast<std::uint16_t>(bus.value << 8 | device.value << 3 | function.value)};
}

} // namespace

std::optional<PciBusAddress> parsePciBusId(const char* text) {
  Field first = readField(text);
  if (first.terminator != ':') return std::nullopt;
  Field second = readField(text);
  if (second.terminator == '.') {
    Field function = readField(text);
    if (function.terminator != 0) return std::nullopt;
    return address(Field{}, first, second, function);
  }
  if (second.terminator != ':') return std::nullopt;
  Field third = readField(text);
  if (third.terminator == 0) return address(first, second, third, Field{});
  if (third.terminator != '.') return std::nullopt;
  Field function = readField(text);
  if (function.terminator != 0) return std::nullopt;
  return address(first, second, third, function);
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
