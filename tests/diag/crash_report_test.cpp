// Crash reports of trap buffers filled by hand, with the program counter's
// symbol looked up in a real code object.
#include "diag/crash_report.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <unistd.h>

#include <gtest/gtest.h>

#include "build_tree.h"
#include "code/elf_image.h"
#include "scratch_folder.h"
#include "trap_kernel_object.h"

namespace quorvane {
namespace {

std::string readFile(const std::string& path) { return readWholeFile(path); }

/// What the reports below end with: no symbolizer is on their PATH.
constexpr const char* noBacktrace = "Could not get backtrace.\nCould not find llvm-symbolizer.\n";

class CrashReportTest : public ::testing::Test {
protected:
  // Loads the real gfx90a code object and builds a report whose saved program counter is 0x100
  // with a rewind of 2 words in ttmp1 from bit 25, so the reports read it as 0x100 - 2 * 4 = 0xf8.
  void SetUp() override {
    bytes = readFile(test::compiledCodeObject("sample_kernels-gfx90a.o"));
    ASSERT_FALSE(bytes.empty());
    image = std::make_unique<ElfImage>(bytes.data(), bytes.size(), 0);
    kernel.name = "scale";
    section.name = ".text";
    report = std::make_unique<TrapReport>();
    report->ttmp0 = 0x100;
    report->ttmp1 = 2u << 25;
    // Bit 8 of the trap status is what the reports print as a memory violation.
    report->hwregs[3] = 1u << 8;
    // The process id keeps the dump files of test processes running at once apart.
    prefix = (std::filesystem::temp_directory_path() / ("qv_crash_" + std::to_string(::getpid()))).string();
  }
  // Removes the dumps the tests may have written under the numbers 0 to 2.
  void TearDown() override {
    for (int n = 0; n < 3; ++n) std::filesystem::remove(prefix + "." + std::to_string(n) + ".o");
  }

  // The lookup records the address it was asked for and places it 0x80 past the kernel's start, so
  // 0xf8 becomes scale+0x78, and with the section offset 0x40 it becomes .text+0xb8.
  TrappedDevice deviceFindingKernel() {
    TrappedDevice device;
    device.ordinal = 2;
    device.isaMajor = 9;
    device.findSymbol = [this](std::uint64_t pc) {
      CodeSymbolInfo info;
      lookedUp = pc;
      info.symbol = &kernel;
      info.offset = pc - 0x80;
      info.scope = 3;
      info.image = image.get();
      info.section = &section;
      info.sectionOffset = 0x40;
      return info;
    };
    return device;
  }

  std::string bytes;
  std::unique_ptr<ElfImage> image;
  LinkedSymbol kernel{};
  ElfImage::Section section{};
  std::unique_ptr<TrapReport> report;
  std::string prefix;
  std::uint64_t lookedUp = 0;
  /// A folder without a symbolizer is all the search path holds.
  test::ScratchFolder scratch;
  ScopedPath path{scratch.path().string()};
};

TEST_F(CrashReportTest, WithoutASymbolTheReportEndsAtTheProgramCounter) {
  TrappedDevice device;
  device.ordinal = 2;
  // An empty symbol info means no symbol at that address.
  device.findSymbol = [](std::uint64_t) { return CodeSymbolInfo{}; };
  CrashReportSettings settings;
  settings.dumpPrefix = prefix;
  EXPECT_EQ(composeCrashReport(*report, device, settings, 0),
            "GPU trap on device 2:\n    Cause: memory violation\n"
            "    Could not find program counter symbol for 0xf8\n");
  // With no symbol there is no code object to dump, even though a dump prefix is set.
  EXPECT_FALSE(std::filesystem::exists(prefix + ".0.o")) << "no symbol, no dump";
}

TEST_F(CrashReportTest, DetailedReportsLocateTheProgramCounter) {
  CrashReportSettings settings;
  settings.detailed = true;
  std::string text = composeCrashReport(*report, deviceFindingKernel(), settings, 0);
  EXPECT_EQ(lookedUp, 0xf8u);
  EXPECT_EQ(text.rfind("GPU trap on device 2:\n    Cause: memory violation\n    exec: 0x", 0), 0u);
  EXPECT_TRUE(text.ends_with("    Program counter: 0xf8\n"
                             "    Program counter symbol: scale+0x78 (local scope ID 3)\n"
                             "    Program counter section address: .text+0xb8\n" +
                             std::string(noBacktrace)))
      << text.substr(text.size() - 200);
}

// The last argument numbers the dump file, and each dump holds the code object's bytes unchanged.
TEST_F(CrashReportTest, EachReportDumpsItsCodeObjectUnderItsOwnNumber) {
  CrashReportSettings settings;
  settings.dumpPrefix = prefix;
  EXPECT_EQ(composeCrashReport(*report, deviceFindingKernel(), settings, 0),
            "GPU trap on device 2:\n    Cause: memory violation\nWritten dump: " + prefix + ".0.o\n" + noBacktrace);
  EXPECT_EQ(composeCrashReport(*report, deviceFindingKernel(), settings, 1),
            "GPU trap on device 2:\n    Cause: memory violation\nWritten dump: " + prefix + ".1.o\n" + noBacktrace);
  EXPECT_EQ(readFile(prefix + ".0.o"), bytes);
  EXPECT_EQ(readFile(prefix + ".1.o"), bytes);
}

// A prefix inside a folder that does not exist makes the write fail, yet the report still reaches
// its backtrace line.
TEST_F(CrashReportTest, ADumpThatCannotBeWrittenLeavesTheReportGoing) {
  CrashReportSettings settings;
  const std::string missing = scratch.missing("crash");
  settings.dumpPrefix = missing;
  EXPECT_EQ(composeCrashReport(*report, deviceFindingKernel(), settings, 0),
            "GPU trap on device 2:\n    Cause: memory violation\nCould not write dump: " + missing + ".0.o\n" +
                noBacktrace);
}

// Uses the real trap kernel and changes only the search path and the address, so each case reaches
// a different ending.
TEST(CrashReportBacktrace, TheReportEndsWithTheSymbolizersAnswerOrWhyThereIsNone) {
  TrapKernelObject object;
  const test::ScratchFolder withoutSymbolizer;
  struct Case {
    const char* name;
    std::string path;
    std::uint64_t offset;
    std::string ending;
  };
  // The address outside the code still goes to the symbolizer, which answers with unknown names
  // that the report shows as its reason.
  const Case cases[] = {
      {"placed", QUORVANE_TEST_SYMBOLIZER_DIR, TrapKernelObject::storeOffset,
       "Backtrace:\n    store(float*, int, float) at /kernels/trap_kernel.cu:12:10\n"
       "     (inlined by) fault(float*, int) at /kernels/trap_kernel.cu:16:3\n"},
      {"outside the code", QUORVANE_TEST_SYMBOLIZER_DIR, 0x100000,
       "Could not get backtrace.\nCould not symbolize address: ?? at ??:0:0\n"},
      {"no symbolizer", withoutSymbolizer.path().string(), TrapKernelObject::storeOffset, noBacktrace},
  };
  for (const Case& c : cases) {
    // Each case sets its own search path, which decides whether llvm-symbolizer is found.
    ScopedPath path(c.path);
    auto report = std::make_unique<TrapReport>();
    std::uint64_t pc = object.kernel.address + c.offset;
    // The address is split between ttmp0 and the low bits of ttmp1, with no rewind count from bit
    // 25, so the program counter is `pc` itself.
    report->ttmp0 = static_cast<std::uint32_t>(pc);
    report->ttmp1 = static_cast<std::uint32_t>(pc >> 32) | 1u << 16;
    TrappedDevice device;
    device.findSymbol = [&object](std::uint64_t at) { return object.symbolAt(at); };
    // The default settings write no dump and give the short report, and with every hardware
    // register zero the cause becomes an executed trap instruction.
    EXPECT_EQ(composeCrashReport(*report, device, {}, 0),
              "GPU trap on device 0:\n    Cause: Trap instruction executed in kernel\n" + c.ending)
        << c.name;
  }
}

} // namespace
} // namespace quorvane
