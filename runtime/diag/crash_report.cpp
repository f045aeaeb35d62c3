/*
 * Builds and prints the report of a trapped wave. writeCrashReport copies what the report needs
 * from the Device into a TrappedDevice, numbers the report and reads the settings from the
 * environment. composeCrashReport then appends the cause, the optional register and
 * program-counter detail, and, once the program counter has a symbol, the dump and the backtrace.
 * Dump and symbolizer failures become text, not errors.
 */
#include "diag/crash_report.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "code/device_linker.h"
#include "code/elf_image.h"
#include "context/device.h"
#include "context/device_seams.h"
#include "foundation/environment.h"
#include "foundation/isa_table.h"
#include "foundation/api_error.h"
#include "diag/address_symbolizer.h"
#include "diag/trap_register_fields.h"
#include "diag/trap_report_text.h"

namespace quorvane {
namespace {

// Process-wide report numbers, starting at 0; relaxed order is enough because only distinct values
// are needed.
std::atomic<std::uint32_t> reportCount{0};

// Text longer than 511 characters is cut, and a formatting error gives an empty string.
std::string formatted(const char* pattern, auto... values) {
  char text[512];
  int length = std::snprintf(text, sizeof(text), pattern, values...);
  return std::string(text, length < 0 ? 0 : std::min<std::size_t>(length, sizeof(text) - 1));
}

/// A dump that cannot be written is said so; the report goes on.
std::string writeDump(const std::string& prefix, std::uint32_t number, const ElfImage& image) {
  // Prefix "/tmp/crash" with number 2 gives "/tmp/crash.2.o", and an existing file of that name is
  // overwritten.
  std::string name = prefix + "." + std::to_string(number) + ".o";
  std::ofstream file(name, std::ios::out | std::ios::trunc | std::ios::binary);
  file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  file.close();
  // Checked after close, so a failure to open, write or close the file all show in the stream
  // state.
  if (!file) return "Could not write dump: " + name + "\n";
  return "Written dump: " + name + "\n";
}

std::string backtrace(const CodeSymbolInfo& symbol) {
  try {
    std::string text = "Backtrace:\n";
    for (const std::string& line : symbolizeAddress(symbol)) text += "    " + line + "\n";
    return text;
  } catch (const veldo::Exception& error) {
    return std::string("Could not get backtrace.\n") + error.what() + "\n";
  } catch (...) {
    return "Could not get backtrace.\n";
  }
}

} // namespace

CrashReportSettings CrashReportSettings::fromEnvironment() {
  CrashReportSettings settings;
  settings.detailed = getEnvBool("VELDO_CRASH_REPORT_DETAILED", false);
  if (const char* prefix = std::getenv("VELDO_CRASH_DUMP")) settings.dumpPrefix = prefix;
  return settings;
}

std::string composeCrashReport(const TrapReport& report, const TrappedDevice& device,
                               const CrashReportSettings& settings, std::uint32_t number) {
  std::string text = formatted("GPU trap on device %i:\n", device.ordinal);
  text += describeTrapCause(report.ttmp1, report.hwregs[3]);
  if (settings.detailed) {
    text += describeTrapRegisters(report, device.isaMajor, device.waveSize);
    text += describeDecodedRegisters(report, device.isaMajor, device.isaMinor);
  }
  std::uint64_t pc = trapProgramCounter(report);
  // Without a lookup function the symbol stays empty, and the report ends with the "Could not
  // find" line.
  CodeSymbolInfo symbol = device.findSymbol ? device.findSymbol(pc) : CodeSymbolInfo{};
  void* pcPointer = reinterpret_cast<void*>(pc);
  if (settings.detailed) {
    text += formatted("    Program counter: %p\n", pcPointer);
    if (symbol.symbol) {
      text += formatted("    Program counter symbol: %s+0x%lx (local scope ID %u)\n", symbol.symbol->name.c_str(),
                        static_cast<unsigned long>(symbol.offset), symbol.scope);
      if (symbol.section)
        text += formatted("    Program counter section address: %s+0x%lx\n", symbol.section->name,
                          static_cast<unsigned long>(symbol.sectionOffset + symbol.offset));
    }
  }
  if (!symbol.symbol) return text + formatted("    Could not find program counter symbol for %p\n", pcPointer);
  // A dump needs both a prefix and the symbol's code object.
  if (settings.dumpPrefix && symbol.image) text += writeDump(*settings.dumpPrefix, number, *symbol.image);
  return text + backtrace(symbol);
}

void writeCrashReport(const TrapReport& report, Device& device) {
  // Taken before composing, so concurrent reports get distinct numbers. The counter advances even
  // when no dump is written, so dump names can skip, for example .0.o then .2.o.
  std::uint32_t number = reportCount.fetch_add(1, std::memory_order_relaxed);
  TrappedDevice trapped;
  trapped.ordinal = static_cast<int>(device.ordinal);
  trapped.isaMajor = device.isa ? device.isa->major : 0;
  trapped.isaMinor = device.isa ? device.isa->minor : 0;
  trapped.waveSize = device.wavefrontSize;
  trapped.findSymbol = [&device](std::uint64_t pc) {
    return device.code ? findCodeSymbolForPc(pc, *device.code) : CodeSymbolInfo{};
  };
  // Settings are read for every report, so an environment change between traps takes effect.
  std::string text = composeCrashReport(report, trapped, CrashReportSettings::fromEnvironment(), number);
  std::fputs(text.c_str(), stderr);
}

} // namespace quorvane
