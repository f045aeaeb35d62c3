// Text routines the viewer's commands share: printf into a string, numbers
// with unit prefixes and percentage shares, symbol names and device labels.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::profiler {

std::string vformatString(const char* format, va_list arguments);
/// Ends a started argument list when it goes out of scope, also when the
/// formatting throws.
struct ArgumentListEnd {
  va_list& arguments;
  ~ArgumentListEnd() { va_end(arguments); }
};
[[gnu::format(printf, 1, 2)]] std::string formatString(const char* format, ...);

/// The demangled form of a symbol name, or the name when it is not one.
std::string demangleSymbol(const std::string& name);
std::string displaySymbolName(bool demangle, const std::string& name);

/// A device key's label: the index (low 8 bits), with " (CU mode)" unless
/// bit 8 (WGP mode, or a key that is not a kernel's) is set.
std::string deviceLabel(std::uint16_t key);

/// The number with a unit prefix; the caller appends the unit. `exponent`
/// is the power of ten of the value's unit (-9 for nanoseconds, 6 for MHz).
/// Without `si` the value is printed whole and the prefix names the unit's
/// own power; with it the value is scaled to the prefix that suits it.
std::string formatQuantity(bool si, std::uint64_t value, int exponent, bool kilo1024);

/// A total the value is a share of, and what to call it.
struct ShareReference {
  std::uint64_t total;
  const char* label;
};

/// formatQuantity with `unit`, then the value's percentage of each
/// reference whose total is not 0.
std::string formatQuantityWithShares(bool si, const char* unit, std::uint64_t value,
                                     const ShareReference* references, std::size_t count, int exponent,
                                     bool kilo1024);

/// "Could not open <path>: <reason>" for the errno of a failed open.
std::string openFailure(const std::string& path);

} // namespace quorvane::profiler
