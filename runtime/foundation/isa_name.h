// Architecture names: "gfx", the major version in decimal, then the minor
// version and the stepping as one base-36 digit each (gfx90a is 9.0.10).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvane {

struct IsaVersion {
  std::uint32_t major;
  std::uint32_t minor;
  std::uint32_t stepping;
};

/// The base-36 digit of 0 to 35 ('0'-'9', then 'a'-'z').
char base36Digit(std::uint32_t value);

/// The version a well-formed name spells; nothing for anything else (no
/// "gfx" prefix, no major digits, a major that does not fit, upper case,
/// target features such as ":xnack-").
std::optional<IsaVersion> parseIsaName(std::string_view name);

} // namespace quorvane
