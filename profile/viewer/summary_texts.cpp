/*
 * Turns the statistics records and their grouping keys into marked-up text: labels for launch and
 * memory-operation keys, count shares, and the location, dimensionality, fill-width and
 * implementation breakdowns that MemOpStatistics::print calls after its time and rate lines. Each
 * breakdown follows one pattern. A counter that covers every operation prints as a single line.
 * Partial counters print as indented sub-lines with their share of the count, under a heading
 * unless exactly one counter is non-zero.
 */
#include "summary_texts.h"

#include <vector>

#include "markup_printer.h"
#include "text_format.h"

namespace quorvane::profiler {
namespace {

// -1 stands for the host and -2 for a fill's absent source, which prints as empty text; any other
// value is a device index.
std::string endpointText(std::int16_t device) {
  if (device == -1) return "\033(v)host\033[m";
  if (device == -2) return "";
  return formatString("\033(v)device %i\033[m", device);
}

/// One counter of a breakdown, with the texts it prints under.
struct Share {
  std::uint64_t n;
  std::string name;
};

/// When one counter covers every operation, its single line; otherwise a
/// sub-line with its share for each non-zero counter. `heading` (when given)
/// precedes the sub-lines unless exactly one counter is non-zero.
void printBreakdown(bool si, std::uint64_t count, const std::vector<Share>& shares, const char* heading,
                    const char* wholeLine, const char* partLine) {
  std::size_t nonZero = 0;
  for (const Share& share : shares) nonZero += share.n != 0;
  // Example: count 10 with host 6 and DMA 4 prints the heading and two sub-lines, while host 10
  // alone prints only the whole line with no heading.
  if (heading && nonZero != 1) MarkupPrinter::print("    \033(f)%s\033[m:\n", heading);
  for (const Share& share : shares) {
    if (share.n == count)
      MarkupPrinter::print(wholeLine, share.name.c_str());
    else if (share.n != 0)
      MarkupPrinter::print(partLine, share.name.c_str(), countShare(si, share.n, count).c_str());
  }
}

} // namespace

// The label names the reference inside the share text, as "copies" does for the
// pinned-intermediate count.
std::string countShare(bool si, std::uint64_t n, std::uint64_t reference, const char* label) {
  ShareReference share{reference, label};
  return formatQuantityWithShares(si, "", n, &share, 1, 0, false);
}

// Written like a launch configuration: grid size, then block size, then dynamic shared bytes.
std::string formatLaunchParameters(const LaunchParameters& key, bool si) {
  return formatString("<<<\033(v)%llu\033[m, \033(v)%u\033[m, %sB>>>", static_cast<unsigned long long>(key.gridSize),
                      key.blockSize, formatQuantity(si, key.dynamicSharedMemory, 0, true).c_str());
}

std::string describeMemOpParameters(const MemOpParameters& key) {
  // For a fill the source text is empty, so "on" joins directly after the dimensionality: a 1D
  // fill of device 0 reads "1D on device 0", and a copy reads "1D host to device 0".
  return formatString("\033(v)%uD\033[m %s%s %s", key.dimensions, endpointText(key.sourceDevice).c_str(),
                      key.sourceDevice == -2 ? "on" : " to", endpointText(key.destinationDevice).c_str());
}

std::string describeMemOpSizeParameters(const MemOpSizeParameters& key, bool si) {
  return describeMemOpParameters(key.parameters) + " of " + formatQuantity(si, key.size, 0, true) + "B";
}

void printMemOpLocations(const MemOpStatistics& s, bool si) {
  // The heading test counts the two fill targets as well as the four copy directions, so
  // "Locations" appears unless exactly one of all six counters is non-zero.
  std::size_t nonZero = 0;
  for (std::uint64_t n : {s.fillsToHost, s.fillsToDevice, s.hostToHost, s.hostToDevice, s.deviceToHost, s.deviceToDevice})
    nonZero += n != 0;
  if (nonZero != 1) MarkupPrinter::print("    \033(f)Locations\033[m:\n");
  const struct {
    std::uint64_t n;
    const char* from;
    const char* to;
  } directions[] = {{s.hostToHost, "host", "host"},
                    {s.hostToDevice, "host", "device"},
                    {s.deviceToHost, "device", "host"},
                    {s.deviceToDevice, "device", "device"}};
  for (const auto& direction : directions) {
    if (direction.n == s.count)
      MarkupPrinter::print("    \033(f)Direction\033[m: \033(v)%s\033[m to \033(v)%s\033[m\n", direction.from,
                           direction.to);
    else if (direction.n != 0)
      MarkupPrinter::print("        \033(f1)From %s to %s\033[m: %s\n", direction.from, direction.to,
                           countShare(si, direction.n, s.count).c_str());
  }
  printBreakdown(si, s.count, {{s.fillsToHost, "host"}, {s.fillsToDevice, "device"}}, nullptr,
                 "    \033(f)Target\033[m: on \033(v)%s\033[m\n", "        \033(f1)On %s\033[m: %s\n");
}

void printMemOpShapes(const MemOpStatistics& s, bool si) {
  // Same rule as the locations: the heading is skipped only when a single dimensionality occurs,
  // and that one then prints as a whole line.
  std::size_t nonZero = (s.oneD != 0) + (s.twoD != 0) + (s.threeD != 0);
  if (nonZero != 1) MarkupPrinter::print("    \033(f)Dimensionalities\033[m:\n");
  std::uint64_t dimensions[] = {s.oneD, s.twoD, s.threeD};
  for (int d = 1; d <= 3; ++d) {
    std::uint64_t n = dimensions[d - 1];
    if (n == s.count)
      MarkupPrinter::print("    \033(f)Dimensionality\033[m: \033(v)%iD\033[m\n", d);
    else if (n != 0)
      MarkupPrinter::print("        \033(f1)%iD\033[m: %s\n", d, countShare(si, n, s.count).c_str());
  }
  // One width prints inline; several are listed with their counts in the map's ascending width
  // order.
  if (s.fillWidths.size() == 1) {
    MarkupPrinter::print("    \033(f)Fill width\033[m: \033(v)%u B\033[m\n", s.fillWidths.begin()->first);
  } else if (s.fillWidths.size() > 1) {
    MarkupPrinter::print("    \033(f)Fill widths\033[m:\n");
    for (const auto& [width, n] : s.fillWidths)
      MarkupPrinter::print("        \033(f1)%u B\033[m: \033(v)%llu\033[m\n", width, static_cast<unsigned long long>(n));
  }
  printBreakdown(si, s.count,
                 {{s.implHost, "host"}, {s.implDma, "DMA"}, {s.implHsa, "HSA"}, {s.implKernel, "kernel"}},
                 "Implementations", "    \033(f)Implementation\033[m: \033(v)%s\033[m\n",
                 "        \033(f1)Using %s\033[m: %s\n");
}

} // namespace quorvane::profiler
