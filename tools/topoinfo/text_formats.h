// Texts topoinfo builds from raw fields: PCI locations, UTF-16 names and
// runs of counter IDs.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "topology_printer.h"

namespace topoinfo {

/// "bb:dd.f" from a node's location word (bus bits 8-15, device bits 3-7,
/// function bits 0-2), followed by " [0x%08x]" of the whole word when it
/// holds more (a PCI domain part), as in "03:00.0 [0x00010300]".
std::string formatPciLocation(std::uint32_t locationId);

/// The UTF-8 text of a name held in UTF-16 units, ending at the first 0 unit
/// or after the last unit. Throws std::range_error naming the first unit
/// that is not valid UTF-16 (an unpaired surrogate).
std::string utf16ToUtf8(std::span<const std::uint16_t> units);

/// Writes a UTF-16 name as UTF-8 (see utf16ToUtf8; nothing is written when
/// it throws).
void printUtf16(TopologyPrinter& printer, std::span<const std::uint16_t> units);

/// The IDs in list order, consecutive ones (each the previous plus 1)
/// joined to "first - last" runs, runs separated by ", ": 0, 1, 2, 5, 7, 8
/// gives "0 - 2, 5, 7 - 8". The list is not sorted first.
std::string formatIdRuns(std::span<const std::uint64_t> ids);

} // namespace topoinfo
