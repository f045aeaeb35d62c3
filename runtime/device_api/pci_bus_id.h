// The PCI bus id text of a device (DDDD:BB:dd.f) and the forms accepted when
// looking a device up by it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <quorvane/export.h>

namespace quorvane {

/// Domain, then the low 16 bits of a location word: bus << 8 | device << 3 |
/// function.
struct PciBusAddress {
  std::uint32_t domain = 0;
  std::uint16_t location = 0;
};

/// Reads "domain:bus:device.function", "domain:bus:device" (function 0) or
/// "bus:device.function" (domain 0): hexadecimal fields of any length, in
/// either case, where an empty field reads as 0. A bus above 0xff, a device
/// above 0x1f, a function above 7, a domain beyond 32 bits or anything else
/// is nullopt.
QUORVANE_EXPORT std::optional<PciBusAddress> parsePciBusId(const char* text);

/// Exactly 13 bytes: the upper-case text of the domain's low 16 bits and the
/// location word, NUL-terminated.
QUORVANE_EXPORT std::array<char, 13> formatPciBusId(std::uint32_t domain, std::uint32_t location);

} // namespace quorvane
