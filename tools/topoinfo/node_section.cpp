// The System section and the Node sections.
#include <cstring>
#include <string>
#include <string_view>

#include "field_lines.h"
#include "hsakmt/topology.h"
#include "hsakmt_status.h"
#include "name_tables.h"
#include "sections.h"
#include "text_formats.h"

namespace topoinfo {
namespace {

/// How a line of the node's capability word shows its bits.
enum class CapabilityFormat {
  flag,      ///< one bit: yes/no
  power,     ///< 2 to the power of the bits
  doorbell,  ///< the doorbell-type name of the bits
  number,    ///< the bits in decimal
};

// One line of the capability report: the bit range low to high of the capability word and how to
// show it; single-bit entries keep the flag default.
struct CapabilityLine {
  const char* label;
  unsigned low, high;
  CapabilityFormat format = CapabilityFormat::flag;
};

// Lines print in table order; bits 30 and 31 have no entry and are never shown.
constexpr CapabilityLine capabilityLines[] = {
    {"Hot pluggable: ", 0, 0},
    {"Has ATS/PRI 1.1 compatible translation agent: ", 1, 1},
    {"Shared with graphics: ", 2, 2},
    {"Queues must be power of two: ", 3, 3},
    {"32-bit queue size: ", 4, 4},
    {"Notification on queue idle: ", 5, 5},
    {"Limited virtual address range: ", 6, 6},
    {"Watchpoints supported: ", 7, 7},
    {"Maximum watchpoints: ", 8, 11, CapabilityFormat::power},
    {"Doorbell type: ", 12, 13, CapabilityFormat::doorbell},
    {"Double virtual address map required: ", 14, 14},
    {"Debug trap supported: ", 15, 15},
    {"Wave launch trap override supported: ", 16, 16},
    {"Wave launch mode supported: ", 17, 17},
    {"Precise memory operations supported: ", 18, 18},
    {"SRAM EDC support (deprecated): ", 19, 19},
    {"Memory EDC support: ", 20, 20},
    {"RAS event notify: ", 21, 21},
    {"ASIC revision: ", 22, 25, CapabilityFormat::number},
    {"SRAM EDC support: ", 26, 26},
    {"SVM API supported: ", 27, 27},
    {"Coherent host access: ", 28, 28},
    {"Debug supported firmware: ", 29, 29},
};

void printCapabilities(TopologyPrinter& printer, std::uint32_t capability) {
  for (const CapabilityLine& line : capabilityLines) {
    // For example, Maximum watchpoints reads bits 8 to 11, so a field value of 3 prints 8 (1 <<
    // 3); the largest value, 15, prints 32768.
    std::uint32_t bits = bitsOf(capability, line.low, line.high);
    switch (line.format) {
    case CapabilityFormat::flag: printLine(printer, line.label, bits != 0); break;
    case CapabilityFormat::power: printLine(printer, line.label, std::uint32_t{1} << bits); break;
    case CapabilityFormat::doorbell:
      // The two doorbell bits hold 0 to 3, and only 0 and 1 have names, so 2 prints "unknown (2)".
      printLine(printer, line.label, lookupEnumName(static_cast<std::int32_t>(bits), doorbellTypeNames));
      break;
    case CapabilityFormat::number: printLine(printer, line.label, bits); break;
    }
  }
}

/// The marketing name. A name that is not valid UTF-16 gets the error in
/// place of its text, and the node's report goes on: one odd name must not
/// hide the rest of the machine.
void printMarketingName(TopologyPrinter& printer, const HsaNodeProperties& node) {
  // The label is written outside printCaught, so a bad name gives "Marketing name: Error: ..." on
  // a single line. The newline sits inside the try because printSectionError ends the line itself,
  // so exactly one newline follows either way.
  printer << "Marketing name: ";
  printCaught(printer, [&] {
    printUtf16(printer, node.MarketingName);
    printer << "\n";
  });
}

} // namespace

// Prints every field of one node in a fixed order; the capability word expands into the
// capabilityLines entries, and the engine, microcode and debug words are split into bit fields
// here.
void printNodeLines(TopologyPrinter& printer, const HsaNodeProperties& node) {
  printLine(printer, "CPU threads: ", node.NumCPUCores);
  printLine(printer, "GPU SIMDs: ", node.NumFComputeCores);
  printLine(printer, "Memory banks: ", node.NumMemoryBanks);
  printLine(printer, "Caches: ", node.NumCaches);
  printLine(printer, "IO links: ", node.NumIOLinks);
  printHexLine(printer, "CPU compute ID: 0x", node.CComputeIdLo);
  printHexLine(printer, "GPU compute ID: 0x", node.FComputeIdLo);
  printCapabilities(printer, node.Capability.Value);
  printLine(printer, "Maximum waves per GPU SIMD: ", node.MaxWavesPerSIMD);
  printLine(printer, "LDS size: ", node.LDSSizeInKB, " KiB");
  printLine(printer, "GDS size: ", node.GDSSizeInKB, " KiB");
  printLine(printer, "Wavefront size: ", node.WaveFrontSize);
  printLine(printer, "Shader engines: ", node.NumShaderBanks);
  printLine(printer, "SIMD arrays per shader engine: ", node.NumArrays);
  printLine(printer, "Compute units per SIMD array: ", node.NumCUPerArray);
  printLine(printer, "SIMDs per compute unit: ", node.NumSIMDPerCU);
  // A slot count of zero is shown as "unlimited" rather than 0.
  if (node.MaxSlotsScratchCU == 0)
    printLine(printer, "Maximum scratch wave slots per CU: ", "unlimited");
  else
    printLine(printer, "Maximum scratch wave slots per CU: ", node.MaxSlotsScratchCU);
  std::uint32_t engine = node.EngineId.Value;
  printLine(printer, "Engine ID microcode packet processor version: ", bitsOf(engine, 0, 9));
  // Three dotted fields taken from bits 10-15, 16-23 and 24-31; for example, fields 9, 0 and 10
  // print "9.0.10".
  printer << "Engine ID GFXIP version: " << bitsOf(engine, 10, 15) << "." << bitsOf(engine, 16, 23) << "."
          << bitsOf(engine, 24, 31) << "\n";
  printHexLine(printer, "Vendor ID: 0x", node.VendorId);
  printHexLine(printer, "Device ID: 0x", node.DeviceId);
  printLine(printer, "Location ID: ", formatPciLocation(node.LocationId));
  printLine(printer, "Local memory size: ", node.LocalMemSize, " B");
  printLine(printer, "Maximum GPU clock frequency: ", node.MaxEngineClockMhzFCompute, " MHz");
  printLine(printer, "Maximum CPU clock frequency: ", node.MaxEngineClockMhzCCompute, " MHz");
  printLine(printer, "DRM render device ID: ", node.DrmRenderMinor);
  printMarketingName(printer, node);
  const char* calName = reinterpret_cast<const char*>(node.AMDName);
  // strnlen stops at the end of the array, so a name that fills AMDName without a terminating 0
  // still prints only its own bytes.
  printLine(printer, "CAL name: ", std::string_view(calName, strnlen(calName, sizeof node.AMDName)));
  printLine(printer, "Engine SDMA microcode version: ", bitsOf(node.uCodeEngineVersions.Value, 0, 9));
  std::uint64_t debug = node.DebugProperties.Value;
  // Two bit fields of the debug word, bits 0-3 and bits 4-9, printed as "a - b" with no
  // interpretation.
  printer << "Watch address mask bits: " << bitsOf(debug, 0, 3) << " - " << bitsOf(debug, 4, 9) << "\n";
  printLine(printer, "Dispatch info always valid: ", bitOf(debug, 10) ? "yes" : "per-process");
  printLine(printer, "Address watchpoint share kind: ", bitOf(debug, 11) ? "unshared" : "shared/unsupported");
  printLine(printer, "Hive ID: ", node.HiveID);
  printLine(printer, "SDMA engines: ", node.NumSdmaEngines);
  printLine(printer, "SDMA XGMI engines: ", node.NumSdmaXgmiEngines);
  printLine(printer, "SDMA queues per engine: ", node.NumSdmaQueuesPerEngine);
  printLine(printer, "CP queues: ", node.NumCpQueues);
  printLine(printer, "GWS barriers: ", node.NumGws);
  printHexLine(printer, "PCIe domain: 0x", node.Domain);
  printHexLine(printer, "Unique ID: 0x", node.UniqueID);
  printLine(printer, "VGPR size per CU: ", node.VGPRSizePerCU, " B");
  printLine(printer, "SGPR size per CU: ", node.SGPRSizePerCU, " B");
  printLine(printer, "XCCs: ", node.NumXcc);
  printHexLine(printer, "KFD GPU ID: 0x", node.KFDGpuID);
  printHexLine(printer, "Family ID: 0x", node.FamilyID);
}

// Acquires the system properties and leaves them acquired, because the node queries come later and
// main releases them after the last node. A failed version or acquire call is not caught here, so
// it ends the whole report.
std::uint32_t dumpSystem(TopologyPrinter& printer) {
  SectionScope scope(printer, "System");
  HsaVersionInfo version{};
  checkHsakmtStatus(hsaKmtGetVersion(&version), "get HSAKMT version");
  printer << "HSAKMT Version: " << version.KernelInterfaceMajorVersion << "."
          << version.KernelInterfaceMinorVersion << "\n";
  HsaSystemProperties system{};
  checkHsakmtStatus(hsaKmtAcquireSystemProperties(&system), "acquire system properties");
  printLine(printer, "Number of nodes: ", system.NumNodes);
  printHexLine(printer, "Platform OEM: 0x", system.PlatformOem);
  printHexLine(printer, "Platform ID: 0x", system.PlatformId);
  printLine(printer, "Platform revision: ", system.PlatformRev);
  // This count drives main's loop over dumpNode, which prints one section for each node from 0 to
  // NumNodes - 1.
  return system.NumNodes;
}

void dumpNode(TopologyPrinter& printer, std::uint32_t node) {
  // The scope opens before the properties query, so if that query fails the "Node <n>" title is
  // already printed; the error is not caught here and ends the report in main.
  SectionScope scope(printer, "Node " + std::to_string(node));
  HsaNodeProperties properties{};
  checkHsakmtStatus(hsaKmtGetNodeProperties(node, &properties), "get node properties");
  printNodeLines(printer, properties);
  // A failed clock query is caught and printed as one error line, so the banks, links and counters
  // below still print.
  printCaught(printer, [&] {
    HsaClockCounters counters{};
    checkHsakmtStatus(hsaKmtGetClockCounters(node, &counters), "get clock counters");
    printLine(printer, "System clock frequency: ", counters.SystemClockFrequencyHz, " Hz");
  });
  // The bank query asks for exactly as many records as the node's properties reported; a count of
  // zero prints nothing.
  dumpMemoryBanks(printer, node, properties.NumMemoryBanks);
  // IO links are printed only when the node reports some, and performance counters only for nodes
  // with GPU SIMDs, so CPU-only nodes skip the counter query.
  if (properties.NumIOLinks != 0) dumpIoLinks(printer, node, properties.NumIOLinks);
  if (properties.NumFComputeCores != 0) dumpPerfCounters(printer, node);
}

} // namespace topoinfo
