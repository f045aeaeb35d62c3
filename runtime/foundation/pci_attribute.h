// The sysfs PCI attributes of a GPU that the node properties do not carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <quorvane/export.h>

namespace quorvane {

/// The value of an attribute file's text: "0x", zero to eight hexadecimal
/// digits, one line feed and nothing more ("0x\n" is 0); anything else is
/// no value.
QUORVANE_EXPORT std::optional<std::uint32_t> parsePciAttributeText(std::string_view text);

/// Reads /sys/bus/pci/devices/<domain>:<bus>:<device>.<function>/<name>.
/// An unreadable file or text is code 3 "Could not read PCIe device
/// information.".
QUORVANE_EXPORT std::uint32_t readPciAttribute(const char* name, std::uint32_t pciLocation,
                                               std::uint32_t pciDomain);

} // namespace quorvane
