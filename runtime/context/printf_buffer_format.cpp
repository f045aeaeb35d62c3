// Formatting one device printf message.
//
// The format string and the arguments come from device memory. A conversion
// directive is rebuilt from its flags, width and precision with a length
// modifier chosen for the value actually passed; anything else in it ('n',
// '*', '$', stray characters) never reaches the formatting routine.
#include "context/printf_buffer.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "context/cuda_context_device_services.h"

namespace quorvane {
namespace {

constexpr std::string_view conversionEnds = "AEFGaefgXcopuxdis%";
constexpr std::size_t initialFormatBuffer = 256;
/// One conversion's output is bounded so that a huge width cannot make the
/// host allocate without limit.
constexpr std::size_t maxConversionOutput = std::size_t(1) << 20;
constexpr std::size_t maxDeviceTextLength = 65536;

constexpr const char* argumentFailure = "-- <could not format argument> --";
constexpr const char* floatFailure = "-- <could not format float> --";
constexpr const char* unsignedFailure = "-- <could not format unsigned integer> --";
constexpr const char* signedFailure = "-- <could not format signed integer> --";
constexpr const char* stringFailure = "-- <could not format string argument> --";
constexpr const char* directiveFailure = "-- <unsupported format directive> --";
constexpr const char* unreadableString = "-- <could not read string argument> --";

template <typename Value> Value readValue(const std::uint8_t* bytes) {
  Value value;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

/// The flags, width and precision of a directive (the text between '%'
/// and the conversion character) without its length modifiers; false when it
/// holds anything the routine would read an extra value for.
bool sanitizeDirective(std::string_view inner, std::string& kept) {
  std::size_t i = 0;
  while (i < inner.size() && std::string_view("-+ #0").find(inner[i]) != std::string_view::npos)
    kept += inner[i++];
  auto digits = [&] {
    std::size_t start = i;
    while (i < inner.size() && inner[i] >= '0' && inner[i] <= '9') ++i;
    kept.append(inner.substr(start, i - start));
  };
  digits();
  if (i < inner.size() && inner[i] == '.') {
    kept += inner[i++];
    digits();
  }
  while (i < inner.size() && std::string_view("hlLqjzt").find(inner[i]) != std::string_view::npos) ++i;
  return i == inner.size();
}

template <typename Value> std::string runFormat(const std::string& directive, Value value) {
  std::vector<char> buffer(initialFormatBuffer);
  for (;;) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int length = std::snprintf(buffer.data(), buffer.size(), directive.c_str(), value);
#pragma GCC diagnostic pop
    if (length < 0 || static_cast<std::size_t>(length) >= maxConversionOutput) return argumentFailure;
    if (static_cast<std::size_t>(length) < buffer.size()) return std::string(buffer.data());
    buffer.resize(buffer.size() * 2);
  }
}

std::string formatArgument(Device* device, std::string_view inner, char conversion,
                           const std::uint8_t* value, std::uint32_t size) {
  std::string directive = "%";
  if (!sanitizeDirective(inner, directive)) return directiveFailure;
  switch (conversion) {
  case 'A': case 'E': case 'F': case 'G': case 'a': case 'e': case 'f': case 'g':
    directive += conversion;
    if (size == 4) return runFormat(directive, static_cast<double>(readValue<float>(value)));
    if (size == 8) return runFormat(directive, readValue<double>(value));
    return floatFailure;
  case 'X': case 'c': case 'o': case 'p': case 'u': case 'x': {
    std::uint64_t number;
    switch (size) {
    case 1: number = readValue<std::uint8_t>(value); break;
    case 2: number = readValue<std::uint16_t>(value); break;
    case 4: number = readValue<std::uint32_t>(value); break;
    case 8: number = readValue<std::uint64_t>(value); break;
    default: return unsignedFailure;
    }
    if (conversion == 'p') return runFormat(directive + 'p', reinterpret_cast<void*>(number));
    if (conversion == 'c') return runFormat(directive + 'c', static_cast<unsigned>(number));
    if (size == 8) return runFormat(directive + "ll" + conversion, static_cast<unsigned long long>(number));
    return runFormat(directive + conversion, static_cast<unsigned>(number));
  }
  case 'd': case 'i':
    switch (size) {
    case 1: return runFormat(directive + conversion, static_cast<int>(readValue<std::int8_t>(value)));
    case 2: return runFormat(directive + conversion, static_cast<int>(readValue<std::int16_t>(value)));
    case 4: return runFormat(directive + conversion, readValue<std::int32_t>(value));
    case 8:
      return runFormat(directive + "ll" + conversion, static_cast<long long>(readValue<std::int64_t>(value)));
    default: return signedFailure;
    }
  case 's': {
    if (size < 1) return stringFailure;
    std::string text;
    if (value[0] == 2) {
      const char* inline_ = reinterpret_cast<const char*>(value + 1);
      text.assign(inline_, strnlen(inline_, size - 1));
    } else if (value[0] == 1 && size >= 9) {
      // Device memory is not read in place: the text is copied through the
      // device, within the allocation that holds it.
      std::uint64_t address = readValue<std::uint64_t>(value + 1);
      if (!device || !contextDeviceServices().readDeviceText(*device, address, maxDeviceTextLength, text))
        return unreadableString;
    } else {
      return stringFailure;
    }
    return runFormat(directive + 's', text.c_str());
  }
  default:
    return directiveFailure;
  }
}

} // namespace

std::string formatPrintfMessage(Device* device, const std::uint8_t* payload, std::size_t size) {
  if (size < 4) return {};
  std::size_t total = std::min<std::size_t>(readValue<std::uint32_t>(payload), size);
  if (total < 4) return {};
  const char* formatStart = reinterpret_cast<const char*>(payload + 4);
  std::string_view format(formatStart, strnlen(formatStart, total - 4));

  // The next argument entry at `position`, if its size field ends inside the
  // payload.
  std::size_t position = 4 + format.size() + 1;
  auto entryAt = [&](std::size_t at) { return at + 4 <= total; };
  bool haveArgument = entryAt(position);

  std::string out;
  std::size_t i = 0;
  while (i < format.size()) {
    if (!haveArgument) {
      out.append(format.substr(i));
      break;
    }
    if (format[i] != '%') {
      out += format[i++];
      continue;
    }
    std::size_t end = format.find_first_of(conversionEnds, i + 1);
    if (end == std::string_view::npos) break; // an open conversion is dropped
    char conversion = format[end];
    if (conversion == '%') {
      out += '%';
      i = end + 1;
      continue;
    }
    std::uint32_t valueSize = readValue<std::uint32_t>(payload + position);
    std::size_t valueStart = position + 4;
    if (valueSize > total - valueStart) {
      // The value runs past the payload: nothing after it can be trusted.
      out += argumentFailure;
      haveArgument = false;
    } else {
      out += formatArgument(device, format.substr(i + 1, end - i - 1), conversion, payload + valueStart,
                            valueSize);
      position = valueStart + valueSize;
      haveArgument = entryAt(position);
    }
    i = end + 1;
  }
  return out;
}

} // namespace quorvane
