// The Memory and IO Link sections of a node.
#include <stdexcept>
#include <string>
#include <vector>

#include "field_lines.h"
#include "hsakmt/topology.h"
#include "hsakmt_status.h"
#include "name_tables.h"
#include "sections.h"

namespace topoinfo {
namespace {

/// Room for `count` zeroed records. Counts from 2^31 on are refused, as
/// larger than any machine holds.
template <typename Record>
std::vector<Record> recordsFor(std::uint32_t count, const char* what) {
  // The refusal is thrown before anything is allocated; inside dumpMemoryBanks or dumpIoLinks,
  // printCaught turns it into that section's single error line.
  if (count > 0x7fffffffu) throw std::length_error("Too many " + std::string(what) + ": " + std::to_string(count));
  return std::vector<Record>(count);
}

} // namespace

// Heap types missing from heapTypeNames print as "unknown (n)"; bits 0 and 1 of the memory
// property word print as yes/no.
void printBank(TopologyPrinter& printer, const HsaMemoryProperties& bank) {
  printLine(printer, "Type: ", lookupEnumName(static_cast<std::int32_t>(bank.HeapType), heapTypeNames));
  printLine(printer, "Size: ", bank.SizeInBytes, " B");
  printLine(printer, "Hot pluggable: ", bitOf(bank.Flags.MemoryProperty, 0));
  printLine(printer, "Non-volatile: ", bitOf(bank.Flags.MemoryProperty, 1));
  printLine(printer, "Width: ", bank.Width, " bits");
  printLine(printer, "Maximum clock frequency: ", bank.MemoryClockMax, " MHz");
  printHexLine(printer, "Virtual base address: 0x", bank.VirtualBaseAddress);
}

void printLink(TopologyPrinter& printer, const HsaIoLinkProperties& link) {
  printLine(printer, "Type: ", lookupEnumName(static_cast<std::int32_t>(link.IoLinkType), ioLinkTypeNames));
  printer << "Version: " << link.VersionMajor << "." << link.VersionMinor << "\n";
  printer << "Links: " << link.NodeFrom << " -> " << link.NodeTo << "\n";
  printLine(printer, "Weight: ", link.Weight);
  printLine(printer, "Minimum latency: ", link.MinimumLatency, " ns");
  printLine(printer, "Maximum latency: ", link.MaximumLatency, " ns");
  printLine(printer, "Minimum bandwidth: ", link.MinimumBandwidth, " MiB/s");
  printLine(printer, "Maximum bandwidth: ", link.MaximumBandwidth, " MiB/s");
  printLine(printer, "Recommended transfer size: ", link.RecTransferSize, " B");
  std::uint32_t flags = link.Flags.LinkProperty;
  // When bit 0 is set, the four lines below are printed with each bit inverted.
  if (!bitOf(flags, 0)) return;  // without the override bit the other flags mean nothing
  // A set bit 1 prints "Coherent: no" and a clear bit 1 prints "yes"; bits 2 to 4 follow the same
  // inversion.
  printLine(printer, "Coherent: ", !bitOf(flags, 1));
  printLine(printer, "32-bit atomics: ", !bitOf(flags, 2));
  printLine(printer, "64-bit atomics: ", !bitOf(flags, 3));
  printLine(printer, "Peer DMA: ", !bitOf(flags, 4));
}

void dumpMemoryBanks(TopologyPrinter& printer, std::uint32_t node, std::uint32_t count) {
  printCaught(printer, [&] {
    std::vector<HsaMemoryProperties> banks = recordsFor<HsaMemoryProperties>(count, "memory banks");
    // An empty bank list passes a null buffer instead of an empty vector's data pointer, and the
    // loop below then prints nothing.
    checkHsakmtStatus(hsaKmtGetNodeMemoryProperties(node, count, banks.empty() ? nullptr : banks.data()),
                      "get node memory properties");
    for (std::uint32_t j = 0; j < count; ++j) {
      // Each bank gets its own scope, so its lines are indented under "Memory <j>", and the
      // indentation is undone even when printing throws.
      SectionScope scope(printer, "Memory " + std::to_string(j));
      printBank(printer, banks[j]);
    }
  });
}

void dumpIoLinks(TopologyPrinter& printer, std::uint32_t node, std::uint32_t count) {
  printCaught(printer, [&] {
    std::vector<HsaIoLinkProperties> links = recordsFor<HsaIoLinkProperties>(count, "IO links");
    // dumpNode calls this only when the node reports IO links, so on that path the buffer is never
    // empty.
    checkHsakmtStatus(hsaKmtGetNodeIoLinkProperties(node, count, links.data()), "get node IO link properties");
    for (std::uint32_t k = 0; k < count; ++k) {
      SectionScope scope(printer, "IO Link " + std::to_string(k));
      printLink(printer, links[k]);
    }
  });
}

} // namespace topoinfo
