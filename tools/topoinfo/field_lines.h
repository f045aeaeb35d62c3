// Lines of the form "<label><value><unit>\n" as the sections print them.
#pragma once

#include <cstdint>

#include "topology_printer.h"

namespace topoinfo {

/// Bit `bit` of a flag word.
constexpr bool bitOf(std::uint64_t word, unsigned bit) { return (word >> bit & 1) != 0; }

/// Bits `low` to `high` (inclusive) of a word, shifted down.
constexpr std::uint32_t bitsOf(std::uint64_t word, unsigned low, unsigned high) {
  return static_cast<std::uint32_t>(word >> low & ((std::uint64_t{1} << (high - low + 1)) - 1));
}

template <typename Value>
void printLine(TopologyPrinter& printer, const char* label, Value value, const char* unit = "") {
  printer << label << value << unit << "\n";
}

/// A value in hexadecimal (the label carries any "0x"); the base is back at
/// decimal for what follows.
template <typename Value>
void printHexLine(TopologyPrinter& printer, const char* label, Value value) {
  printer << label;
  printer.hexadecimal();
  printer << value;
  printer.decimal();
  printer << "\n";
}

} // namespace topoinfo
