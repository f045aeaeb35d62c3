/*
 * Turns values into display text: printf-style formatting into a std::string, numbers scaled to
 * decimal or binary unit prefixes with percentage shares of reference totals, demangled symbol
 * names and device labels. formatString passes its argument list to vformatString, and
 * ArgumentListEnd ends that list even if formatting throws. formatQuantityWithShares calls
 * formatQuantity once for the value and once for each nonzero reference total.
 */
#include "text_format.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <stdexcept>

namespace quorvane::profiler {
namespace {

/// Indexed by the prefix's power + 4, from -4 (pico) to 4 (tera).
const char* const prefixes1000[] = {"p", "n", "\u00b5", "m", "", "k", "M", "G", "T"};
// Binary counterparts, indexed the same way, used when kilo1024 is set.
const char* const prefixes1024[] = {"pi", "ni", "\u00b5i", "mi", "", "ki", "Mi", "Gi", "Ti"};

// Clamps the floor of a power to -4..4: 1.7 gives 1 (kilo), and -5.2 gives -4.
int prefixPower(double power) {
  int p = static_cast<int>(std::floor(power));
  if (p < -3) p = -4;
  if (p > 4) p = 4;
  return p;
}

// With an empty prefix and an empty unit, the text ends in the blank that formatQuantity places
// before the prefix.
void dropTrailingBlank(std::string& text) {
  if (!text.empty() && text.back() == ' ') text.pop_back();
}

} // namespace

// Short results come straight from a stack buffer; longer ones are formatted again into a string
// of the length the first pass reported.
std::string vformatString(const char* format, va_list arguments) {
  char buffer[4096];
  va_list copy;
  // Each pass reads its own copy, since a list that vsnprintf has consumed cannot be read again.
  va_copy(copy, arguments);
  int length = std::vsnprintf(buffer, sizeof buffer, format, copy);
  va_end(copy);
  if (length < 0) throw std::runtime_error("Could not format text.");
  if (length <= 4094) return std::string(buffer, static_cast<std::size_t>(length));
  std::string text(static_cast<std::size_t>(length), '\0');
  va_copy(copy, arguments);
  // The extra byte lets vsnprintf write its terminator into the string's trailing null.
  length = std::vsnprintf(text.data(), text.size() + 1, format, copy);
  va_end(copy);
  if (length < 0) throw std::runtime_error("Could not format text.");
  return text;
}

std::string formatString(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  ArgumentListEnd end{arguments};
  return vformatString(format, arguments);
}

std::string demangleSymbol(const std::string& name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                        &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : name;
}

std::string displaySymbolName(bool demangle, const std::string& name) {
  return demangle ? demangleSymbol(name) : name;
}

std::string deviceLabel(std::uint16_t key) {
  std::string label = std::to_string(key & 0xFF);
  if (!(key & 0x100)) label += " (CU mode)";
  return label;
}

std::string formatQuantity(bool si, std::uint64_t value, int exponent, bool kilo1024) {
  const double group = kilo1024 ? 10 : 3;
  const double base = kilo1024 ? 1024 : 1000;
  const char* const* prefixes = kilo1024 ? prefixes1024 : prefixes1000;
  if (!si) {
    int p = prefixPower(exponent / group);
    return formatString("\033(v)%llu\033[m %s", static_cast<unsigned long long>(value), prefixes[p + 4]);
  }
  // The logarithm of 0 is undefined, so zero is printed without a prefix.
  if (value == 0) return "\033(v)0\033[m ";
  double digits = kilo1024 ? std::log2(static_cast<double>(value)) : std::log10(static_cast<double>(value));
  int p = prefixPower((exponent + digits) / group);
  // Example: 1500 at exponent -9 gives log10 3.18 and power (-9+3.18)/3 = -1.94, floored to -2
  // (micro); the scaled value is 1500 x 1000^(-3+2) = 1.50.
  double scaled = static_cast<double>(value) * std::pow(base, exponent / group - p);
  return formatString("\033(v)%0.02f\033[m %s", scaled, prefixes[p + 4]);
}

std::string formatQuantityWithShares(bool si, const char* unit, std::uint64_t value,
                                     const ShareReference* references, std::size_t count, int exponent,
                                     bool kilo1024) {
  std::string text = formatQuantity(si, value, exponent, kilo1024) + unit;
  dropTrailingBlank(text);
  bool shared = false;
  for (std::size_t i = 0; i < count; ++i) {
    const ShareReference& reference = references[i];
    // A zero total has no share to show, and nothing to divide by.
    if (reference.total == 0) continue;
    // The first share opens the parenthesis and later ones are separated by semicolons, as in 25 s
    // (25.00% of 100 s total).
    text += shared ? "; " : " (";
    shared = true;
    text += formatString("\033(v)%0.02f\033[m",
                         static_cast<double>(value) * 100 / static_cast<double>(reference.total));
    text += "% of ";
    text += formatQuantity(si, reference.total, exponent, kilo1024) + unit;
    dropTrailingBlank(text);
    if (reference.label && *reference.label) {
      text += ' ';
      text += reference.label;
    }
  }
  dropTrailingBlank(text);
  if (shared) text += ')';
  return text;
}

std::string openFailure(const std::string& path) {
  return "Could not open " + path + ": " + std::strerror(errno);
}

} // namespace quorvane::profiler
