/*
 * Each write is formatted into the string buffer and then copied at once to the output character
 * by character, so a line's indentation depends on the level when its first character arrives.
 * SectionScope raises the level only after writing its title, so the title stays at the parent's
 * level.
 */
#include "topology_printer.h"

#include <string>

namespace topoinfo {

TopologyPrinter& TopologyPrinter::operator<<(std::string_view text) {
  buffer << text;
  flush();
  return *this;
}

TopologyPrinter& TopologyPrinter::operator<<(std::uint64_t value) {
  buffer << value;
  flush();
  return *this;
}

TopologyPrinter& TopologyPrinter::operator<<(std::int64_t value) {
  buffer << value;
  flush();
  return *this;
}

void TopologyPrinter::flush() {
  std::string pending = buffer.str();
  // Emptying the text keeps the stream's formatting state.
  buffer.str(std::string());
  for (char c : pending) {
    if (atLineStart) output << std::string(static_cast<std::size_t>(indent) * 4, ' ');
    atLineStart = c == '\n';
    output << c;
  }
}

SectionScope::SectionScope(TopologyPrinter& printer, std::string_view title) : printer(printer) {
  printer << "\033[1m" << title << "\033[0m\n";
  ++printer.indent;
}

void printSectionError(TopologyPrinter& printer, const std::exception& error) {
  printer << "\033[31;1mError\033[m: " << error.what() << "\n";
}

} // namespace topoinfo
