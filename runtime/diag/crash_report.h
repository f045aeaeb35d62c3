// The crash report of a trapped wave: which device, why, optionally every
// register, where in which kernel, and optionally a dump of the code object.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <quorvane/export.h>

#include "code/linked_symbol.h"
#include "diag/trap_buffer.h"

namespace quorvane {

struct CrashReportSettings {
  /// VELDO_CRASH_REPORT_DETAILED: the registers and the program counter.
  bool detailed = false;
  /// VELDO_CRASH_DUMP: the code object holding the program counter goes to
  /// "<prefix>.<report number>.o".
  std::optional<std::string> dumpPrefix;

  static CrashReportSettings fromEnvironment();
};

/// The device a wave trapped on, as the report needs it.
struct TrappedDevice {
  int ordinal = 0;
  std::uint32_t isaMajor = 0;
  std::uint32_t isaMinor = 0;
  std::uint32_t waveSize = 64;
  std::function<CodeSymbolInfo(std::uint64_t pc)> findSymbol;
};

/// The report text; writes the dump file when asked to and symbolizes the
/// program counter (their failures are reported in the text). `number` is the report's sequence number.
QUORVANE_EXPORT std::string composeCrashReport(const TrapReport& report, const TrappedDevice& device,
                                               const CrashReportSettings& settings, std::uint32_t number);

/// Writes the report of a filled trap buffer of `device` to standard error.
void writeCrashReport(const TrapReport& report, Device& device);

} // namespace quorvane
