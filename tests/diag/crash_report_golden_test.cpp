// Whole detailed crash reports of one trapped wave on each ISA generation,
// symbolized against a real code object, compared with the texts in golden/.
// The raw register dump is long and regular: the comparison keeps its first
// lines and counts the rest. QUORVANE_WRITE_GOLDEN=1 rewrites the files.
#include "diag/crash_report.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "trap_kernel_object.h"

namespace quorvane {
namespace {

struct IsaCase {
  const char* name;
  std::uint32_t major;
  std::uint32_t minor;
  std::uint32_t waveSize;
};

/// Keeps the first two lines under "    SGPRs" and "    VGPRs" and replaces
/// the others by their count.
std::string condenseRegisterDump(const std::string& report) {
  std::istringstream lines(report);
  std::string text;
  std::string line;
  bool inDump = false;
  int kept = 0;
  int skipped = 0;
  auto flush = [&] {
    if (skipped) text += "        ... " + std::to_string(skipped) + " more lines\n";
    skipped = 0;
  };
  while (std::getline(lines, line)) {
    bool nested = line.starts_with("        ");
    if (inDump && nested) {
      if (kept++ < 2)
        text += line + "\n";
      else
        ++skipped;
      continue;
    }
    flush();
    inDump = line == "    SGPRs" || line == "    VGPRs";
    kept = 0;
    text += line + "\n";
  }
  flush();
  return text;
}

std::unique_ptr<TrapReport> trappedWave(std::uint64_t pc) {
  auto report = std::make_unique<TrapReport>();
  for (std::uint32_t s = 0; s < std::size(report->sgprs); ++s) report->sgprs[s] = 0xfffffff0 + s;
  for (std::uint32_t i = 0; i < std::size(report->vgprs); ++i) report->vgprs[i] = i;
  report->exec = 0xffffffff0000ffff;
  report->vcc = 0x5;
  report->m0 = 0x10000;
  constexpr std::uint32_t rewindWords = 2;
  std::uint64_t saved = pc + rewindWords * 4;
  report->ttmp0 = static_cast<std::uint32_t>(saved);
  report->ttmp1 = static_cast<std::uint32_t>(saved >> 32) | rewindWords << 25;
  report->ttmp11 = 0x11;
  report->ttmp15 = 0x15;
  for (std::uint32_t i = 0; i < 32; ++i) report->hwregs[i] = i;
  // Mode: round modes +infinity and -infinity, single denormals allowed,
  // NaN clamping, IEEE, invalid and memory-violation exceptions enabled,
  // FP16 overflow ignoring round mode, bit 27, stack pointer 5.
  report->hwregs[1] = 0x9 | 0x30 | 0x100 | 0x200 | 1u << 12 | 1u << 20 | 1u << 23 | 1u << 27 | 5u << 29;
  // Status: SCC, SPI priority 2, privileged, trap handler, in barrier,
  // valid, system debug, bits 24 and 29.
  report->hwregs[2] = 0x1 | 0x4 | 0x20 | 0x40 | 0x1000 | 0x10000 | 0x100000 | 1u << 24 | 1u << 29;
  // Trap status: memory violation, illegal instruction, address watch 2,
  // bits 16, 17 and 28, DP rate 3.
  report->hwregs[3] = 1u << 8 | 1u << 11 | 1u << 13 | 1u << 16 | 1u << 17 | 1u << 28 | 3u << 29;
  report->hwregs[5] = 0x0100'0100; // 16 SGPRs and 8 VGPRs where the wave's allocation counts
  return report;
}

class CrashReportGoldenTest : public ::testing::TestWithParam<IsaCase> {};

TEST_P(CrashReportGoldenTest, MatchesTheGoldenReport) {
  const IsaCase& isa = GetParam();
  TrapKernelObject object;
  ScopedPath path(QUORVANE_TEST_SYMBOLIZER_DIR);
  std::uint64_t pc = object.kernel.address + TrapKernelObject::storeOffset;
  TrappedDevice device;
  device.ordinal = 1;
  device.isaMajor = isa.major;
  device.isaMinor = isa.minor;
  device.waveSize = isa.waveSize;
  device.findSymbol = [&object](std::uint64_t at) { return object.symbolAt(at); };
  CrashReportSettings settings;
  settings.detailed = true;
  std::string report = condenseRegisterDump(composeCrashReport(*trappedWave(pc), device, settings, 0));

  std::string golden = std::string(QUORVANE_TEST_GOLDEN_DIR) + "/crash_report_" + isa.name + ".txt";
  if (std::getenv("QUORVANE_WRITE_GOLDEN")) std::ofstream(golden, std::ios::binary) << report;
  EXPECT_EQ(report, readWholeFile(golden));
}

INSTANTIATE_TEST_SUITE_P(Isas, CrashReportGoldenTest,
                         ::testing::Values(IsaCase{"gfx90a", 9, 0, 64}, IsaCase{"gfx1010", 10, 1, 32},
                                           IsaCase{"gfx1030", 10, 3, 32}, IsaCase{"gfx1100", 11, 0, 32},
                                           IsaCase{"gfx1200", 12, 0, 32}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quorvane
