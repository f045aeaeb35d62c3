// The indenting printer through which every line of topoinfo's report is
// written, the section scopes that indent it, and the error line of a
// section that failed.
#pragma once

#include <cstdint>
#include <exception>
#include <ostream>
#include <sstream>
#include <string_view>

namespace topoinfo {

/// Writes the report. Values go through one string stream whose number base
/// is shared by all sections (decimal unless a section switches it for a
/// field); every write is moved to the output at once, each line indented
/// by four spaces per nesting level, decided by its first character.
class TopologyPrinter {
public:
  explicit TopologyPrinter(std::ostream& output) : output(output) {}

  TopologyPrinter& operator<<(std::string_view text);
  TopologyPrinter& operator<<(const char* text) { return *this << std::string_view(text); }
  TopologyPrinter& operator<<(std::uint64_t value);
  TopologyPrinter& operator<<(std::uint32_t value) { return *this << std::uint64_t{value}; }
  /// 16-bit and 8-bit fields print as numbers, never as characters.
  TopologyPrinter& operator<<(std::uint16_t value) { return *this << std::uint64_t{value}; }
  TopologyPrinter& operator<<(std::uint8_t value) { return *this << std::uint64_t{value}; }
  TopologyPrinter& operator<<(std::int64_t value);
  TopologyPrinter& operator<<(std::int32_t value) { return *this << std::int64_t{value}; }
  TopologyPrinter& operator<<(bool value) { return *this << (value ? "yes" : "no"); }

  /// Switches the shared number base for the values that follow.
  void hexadecimal() { buffer << std::hex; }
  void decimal() { buffer << std::dec; }

  /// Moves what was written to the buffer to the output, indenting each line.
  void flush();

  int level() const { return indent; }

private:
  friend class SectionScope;

  std::ostream& output;
  bool atLineStart = true;
  int indent = 0;
  std::stringstream buffer;
};

/// A titled section: opening it writes the title line in bold and indents
/// what follows by one level; leaving it, also by an error, outdents again.
class SectionScope {
public:
  SectionScope(TopologyPrinter& printer, std::string_view title);
  SectionScope(const SectionScope&) = delete;
  SectionScope& operator=(const SectionScope&) = delete;
  ~SectionScope() { --printer.indent; }

private:
  TopologyPrinter& printer;
};

/// "Error: <message>" with "Error" in bold red, and a newline.
void printSectionError(TopologyPrinter& printer, const std::exception& error);

/// Runs `section`; a standard error raised inside ends it there and prints
/// its error line at the level the section was entered at.
template <typename Section>
void printCaught(TopologyPrinter& printer, Section&& section) {
  try {
    section();
  } catch (const std::exception& error) {
    printSectionError(printer, error);
  }
}

} // namespace topoinfo
