// The sections of topoinfo's report, each printed through the printer from
// HSAKMT's answers. The system properties must be acquired (dumpSystem
// does) before any node section.
#pragma once

#include <cstdint>

#include "hsakmt/topology.h"
#include "topology_printer.h"

namespace topoinfo {

/// "System": the interface version and the system properties, which stay
/// acquired. Returns the node count.
std::uint32_t dumpSystem(TopologyPrinter& printer);

/// "Node <node>": the node's properties, clock frequency, memory banks, IO
/// links (when it has any) and performance counters (when it has GPU SIMDs).
void dumpNode(TopologyPrinter& printer, std::uint32_t node);

/// The node's "Memory <j>" blocks; a failure prints one error line instead
/// of the rest.
void dumpMemoryBanks(TopologyPrinter& printer, std::uint32_t node, std::uint32_t count);

/// The node's "IO Link <k>" blocks; a failure prints one error line instead
/// of the rest.
void dumpIoLinks(TopologyPrinter& printer, std::uint32_t node, std::uint32_t count);

/// "Performance Counters" with its blocks and counter groups, when HSAKMT
/// describes any; a failure prints one error line instead of the rest.
void dumpPerfCounters(TopologyPrinter& printer, std::uint32_t node);

/// The lines of one record, as the sections above print them.
void printNodeLines(TopologyPrinter& printer, const HsaNodeProperties& node);
void printBank(TopologyPrinter& printer, const HsaMemoryProperties& bank);
void printLink(TopologyPrinter& printer, const HsaIoLinkProperties& link);

} // namespace topoinfo
