/*
 * Parses architecture names: "gfx", then decimal major digits, then two base-36 characters for
 * minor and stepping. For "gfx1030" the major digits are "10", with minor '3' and stepping '0'
 * giving 10.3.0. For "gfx90a" they are "9", '0' and 'a', giving 9.0.10.
 */
#include "foundation/isa_name.h"

#include <charconv>

namespace quorvane {
namespace {

std::optional<std::uint32_t> base36Value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a' + 10);
  return std::nullopt;
}

} // namespace

// Callers pass 0 to 35.
char base36Digit(std::uint32_t value) {
  return static_cast<char>(value < 10 ? '0' + value : 'a' + (value - 10));
}

std::optional<IsaVersion> parseIsaName(std::string_view name) {
  constexpr std::string_view prefix = "gfx";
  // At least three characters must follow "gfx": one major digit plus the two trailing digits.
  if (!name.starts_with(prefix) || name.size() < prefix.size() + 3) return std::nullopt;
  std::string_view majorDigits = name.substr(prefix.size(), name.size() - prefix.size() - 2);
  IsaVersion version{};
  for (char c : majorDigits)
    if (c < '0' || c > '9') return std::nullopt;
  auto [end, error] =
      std::from_chars(majorDigits.data(), majorDigits.data() + majorDigits.size(), version.major);
  // A major too large for 32 bits fails here with an out-of-range error.
  if (error != std::errc() || end != majorDigits.data() + majorDigits.size()) return std::nullopt;
  auto minor = base36Value(name[name.size() - 2]);
  auto stepping = base36Value(name[name.size() - 1]);
  if (!minor || !stepping) return std::nullopt;
  version.minor = *minor;
  version.stepping = *stepping;
  return version;
}

} // namespace quorvane
