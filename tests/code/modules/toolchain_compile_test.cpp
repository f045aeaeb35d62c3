// IR compilation through opt and llc: the command lines the tools get (with
// stand-in tools that record them), failures, and a real LLVM compile from
// text IR and from bitcode into a code object the reader accepts.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <quorvane/external_program_execution.h>
#include <quorvane/toolchain.h>

#include "../expect_code_error.h"
#include "code/elf_image.h"
#include "code/modules/device_code.h"
#include "install_tree.h"
#include "sample_ir.h"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Views the string's characters as bytes without copying, so the view is only valid while the text
// it points into lives; the literals passed here live for the whole program.
std::span<const std::byte> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

// Reads the whole file as text; a file that cannot be opened delivers nothing and gives an empty
// string.
std::string readText(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

/// An installation whose opt and llc are shell scripts that record their
/// arguments, one line per run, and copy their input to their output.
class StandInTools : public ::testing::Test {
protected:
  // Both tools default to `cat`, so each passes its input through unchanged and the record lists
  // every tool that ran, in the order they ran.
  void SetUp() override {
    library_ = tree_.installation("p");
    record_ = tree_.root() / "record";
    tool("opt", "cat");
    tool("llc", "cat");
  }

  // The script appends "$0 $*" (its own path, then its arguments joined by single spaces) to the
  // record, then runs `body`; tests call this again to swap in a tool that fails or drops its
  // output.
  void tool(const std::string& name, const std::string& body) {
    tree_.file("p/llvm/bin/" + name,
               "#!/bin/sh\necho \"$0 $*\" >> '" + record_.string() + "'\n" + body + "\n");
  }

  // One entry per tool run; when no tool ran the record file is absent and the list comes back
  // empty.
  std::vector<std::string> recordedLines() {
    std::vector<std::string> lines;
    std::istringstream text(readText(record_));
    for (std::string line; std::getline(text, line);)
      lines.push_back(line);
    return lines;
  }

  // The full path exactly as it appears as $0 in the record.
  std::string bin(const char* name) { return (tree_.root() / "p/llvm/bin" / name).string(); }

  InstallTree tree_;
  fs::path library_;
  fs::path record_;
};

TEST_F(StandInTools, OptimizedCompilationRunsOptThenLlc) {
  Toolchain toolchain(library_);
  Toolchain::Output output = toolchain.irToMachineCode(bytesOf("define void @f() {}"), {"gfx90a", 3});
  EXPECT_FALSE(output.failed);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(output.bytes.data()), output.bytes.size()),
            "define void @f() {}");
  EXPECT_THAT(recordedLines(),
              ElementsAre(bin("opt") + " -O3", bin("llc") + " --filetype=obj --mcpu gfx90a -O3"));
}

// Level 0 skips opt entirely, so the record holds a single llc line.
TEST_F(StandInTools, LevelZeroRunsOnlyLlc) {
  Toolchain(library_).irToMachineCode(bytesOf("x"), {"gfx1100", 0});
  EXPECT_THAT(recordedLines(), ElementsAre(bin("llc") + " --filetype=obj --mcpu gfx1100 -O0"));
}

// The target name contains a shell separator; had the arguments passed through a shell, `touch
// injected` would have run and created that file in the working directory.
TEST_F(StandInTools, ArgumentsReachTheToolUnsplitByAnyShell) {
  Toolchain(library_).irToMachineCode(bytesOf("x"), {"gfx90a;touch injected", 0});
  EXPECT_THAT(recordedLines(), ElementsAre(bin("llc") + " --filetype=obj --mcpu gfx90a;touch injected -O0"));
  EXPECT_FALSE(fs::exists("injected"));
}

// Once opt exits with status 1, llc never runs, no bytes come back, and the log is opt's standard
// error.
TEST_F(StandInTools, AFailingOptEndsTheCompilationWithItsLog) {
  tool("opt", "echo 'opt: bad input' >&2; exit 1");
  Toolchain::Output output = Toolchain(library_).irToMachineCode(bytesOf("x"), {"gfx90a", 2});
  EXPECT_TRUE(output.failed);
  EXPECT_TRUE(output.bytes.empty());
  EXPECT_EQ(output.log, "opt: bad input\n");
  EXPECT_THAT(recordedLines(), ElementsAre(bin("opt") + " -O2"));
}

// opt succeeds with a warning and llc then fails; the log keeps both, in the order the tools ran.
TEST_F(StandInTools, AFailingLlcKeepsBothLogs) {
  tool("opt", "echo 'opt warns' >&2; cat");
  tool("llc", "echo 'llc fails' >&2; exit 3");
  Toolchain::Output output = Toolchain(library_).irToMachineCode(bytesOf("x"), {"gfx90a", 1});
  EXPECT_TRUE(output.failed);
  EXPECT_EQ(output.log, "opt warns\nllc fails\n");
}

// This llc swallows its input and writes nothing, so compilation throws instead of returning a
// failed output; codeErrorOf catches the error so it can be compared.
TEST_F(StandInTools, AnEmptyObjectIsAnError) {
  tool("llc", "cat > /dev/null");
  EXPECT_EQ(codeErrorOf([&] { Toolchain(library_).irToMachineCode(bytesOf("x"), {"gfx90a", 0}); }),
            (CodeError{999, "Toolchain output is empty."}));
}

/// An installation whose tools are links to the real LLVM 22 tools.
class RealLlvm : public ::testing::Test {
protected:
  // The tools are linked in one by one from the LLVM build the test was configured with.
  void SetUp() override {
    library_ = tree_.installation("p", false);
    for (const char* tool : {"llc", "llvm-dis", "llvm-link", "opt", "llvm-symbolizer"})
      tree_.link(std::string("p/llvm/bin/") + tool, fs::path(QUORVANE_TEST_LLVM_BIN) / tool);
  }

  // Parses the object and checks that the kernel, its descriptor, its ".ki" object and the device
  // global each appear exactly once as symbols.
  void expectSampleKernel(const std::vector<std::byte>& object) {
    ElfImage image(object.data(), object.size(), 0);
    image.parse();
    EXPECT_EQ(image.symbols().count("scale"), 1u);
    EXPECT_EQ(image.symbols().count("scale.kd"), 1u);
    EXPECT_EQ(image.symbols().count("scale.ki"), 1u);
    EXPECT_EQ(image.symbols().count("counter"), 1u);
  }

  InstallTree tree_;
  fs::path library_;
};

// Covers both paths: level 0 goes straight to llc, level 3 goes through opt first.
TEST_F(RealLlvm, CompilesTextIrAtEveryLevel) {
  Toolchain toolchain(library_);
  for (int level : {0, 3}) {
    Toolchain::Output output = toolchain.irToMachineCode(bytesOf(sampleKernelIr), {"gfx90a", level});
    ASSERT_FALSE(output.failed) << output.log;
    expectSampleKernel(output.bytes);
  }
}

// opt run without -S writes bitcode, which turns the sample's text IR into a bitcode input.
TEST_F(RealLlvm, CompilesBitcodeAndSizesItWithoutItsTrailer) {
  const char* arguments[] = {QUORVANE_TEST_LLVM_BIN "/opt", "-O0"};
  ExternalProgramExecution assemble(arguments, bytesOf(sampleKernelIr));
  ASSERT_EQ(assemble.exitStatus, 0) << assemble.standardError;
  std::vector<std::byte> bitcode = assemble.standardOutput;
  EXPECT_EQ(deviceCodeType(bitcode.data(), bitcode.size(), true), DeviceCodeType::LlvmBitcode);

  // 100 filler bytes after the bitcode must not count towards its size, so the size has to come
  // from the bitcode itself and not from the buffer's length.
  std::vector<std::byte> trailed = bitcode;
  trailed.resize(bitcode.size() + 100, std::byte{0x41});
  EXPECT_EQ(getBitcodeSize(trailed.data()), bitcode.size());

  Toolchain::Output output = Toolchain(library_).irToMachineCode(bitcode, {"gfx90a", 2});
  ASSERT_FALSE(output.failed) << output.log;
  expectSampleKernel(output.bytes);
}

// The text is not valid IR, so the real tools reject it and their message, which contains "error",
// ends up in the log.
TEST_F(RealLlvm, BrokenIrFailsWithTheToolsMessage) {
  Toolchain::Output output = Toolchain(library_).irToMachineCode(bytesOf("define void @f( {"), {"gfx90a", 3});
  EXPECT_TRUE(output.failed);
  EXPECT_THAT(output.log, HasSubstr("error"));
}

} // namespace
} // namespace quorvane::test
