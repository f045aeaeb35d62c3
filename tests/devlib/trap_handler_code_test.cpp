// The trap-handler code of every built device library, read as the GPU reads
// it: disassembled for the library's architecture. The simulated GPU cannot
// run it, so these tests hold it to what the runtime and the platform's own
// handler rely on: the address moves in front, one complete block of the
// table's size that ends by branching to the handler the runtime appends,
// and a status word stored last, after the rest of the report is visible;
// and the report layout its assembly is written against is the runtime's.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quorvane/device_library.h>
#include <quorvane/external_program_execution.h>
#include <quorvane/library_context.h>

#include "built_libraries.h"
#include "../code/elf_writer.h"
#include "foundation/isa_table.h"
#include "diag/trap_buffer.h"

namespace quorvane::test {
namespace {

struct Instruction {
  std::string text;
  std::uint64_t offset = 0;
  std::vector<std::uint32_t> words;

  bool is(const std::string& mnemonic) const { return text.rfind(mnemonic + " ", 0) == 0 || text == mnemonic; }
  std::uint64_t size() const { return words.size() * 4; }
};

/// One disassembled line: "<text>  // <offset>: <word> <word>...".
bool parseLine(const std::string& line, Instruction& instruction) {
  const std::size_t comment = line.find("// ");
  if (comment == std::string::npos) return false;
  std::string text = line.substr(0, comment);
  text.erase(0, text.find_first_not_of(" \t"));
  text.erase(text.find_last_not_of(" \t") + 1);
  std::istringstream encoding(line.substr(comment + 3));
  std::string offset;
  encoding >> offset;
  if (offset.empty() || offset.back() != ':') return false;
  instruction.text = text;
  instruction.offset = std::stoull(offset, nullptr, 16);
  for (std::string word; encoding >> word;) {
    if (word.size() != 8) break;
    instruction.words.push_back(static_cast<std::uint32_t>(std::stoul(word, nullptr, 16)));
  }
  return !instruction.words.empty();
}

/// One library's trap-handler code and its disassembly; lines that do not
/// decode are kept in `undecoded`.
struct Handler {
  std::string arch;
  TrapHandlerCode code{};
  std::vector<Instruction> instructions;
  std::vector<std::string> undecoded;
};

Handler disassemble(const std::string& arch) {
  Handler handler;
  handler.arch = arch;
  void* library = openBuiltLibrary(arch);
  EXPECT_NE(library, nullptr) << dlerror();
  if (!library) return handler;
  auto* object = static_cast<DeviceLibraryBase*>(dlsym(library, "__quorvane_device_library_object"));
  handler.code = object->trapHandlerCode();

  ElfWriter writer(static_cast<std::uint8_t>(getIsaByName(arch).elfMachine));
  const auto* bytes = static_cast<const std::byte*>(handler.code.code);
  writer.addSection(".text", elf::sectionProgBits, elf::flagAlloc | elf::flagExec,
                    Bytes(bytes, bytes + handler.code.size), 4);
  const Bytes image = writer.build();
  char path[] = "/tmp/quorvane-trap-handler-XXXXXX";
  const int file = mkstemp(path);
  EXPECT_GE(file, 0);
  EXPECT_EQ(write(file, image.data(), image.size()), static_cast<ssize_t>(image.size()));
  close(file);

  const std::string mcpu = "--mcpu=" + arch;
  const char* arguments[] = {QUORVANE_TEST_LLVM_OBJDUMP, "-d", mcpu.c_str(), path};
  ExternalProgramExecution objdump(arguments, {});
  unlink(path);
  EXPECT_EQ(objdump.exitStatus, 0) << objdump.standardError;
  EXPECT_EQ(objdump.standardError, "");

  std::istringstream output(std::string(reinterpret_cast<const char*>(objdump.standardOutput.data()),
                                        objdump.standardOutput.size()));
  for (std::string line; std::getline(output, line);) {
    if (line.empty() || line[0] != '\t') continue;
    Instruction instruction;
    if (parseLine(line, instruction) && instruction.text.find("<unknown>") == std::string::npos &&
        instruction.text.rfind(".long", 0) != 0)
      handler.instructions.push_back(instruction);
    else
      handler.undecoded.push_back(line);
  }
  return handler;
}

class TrapHandlerCodeTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (access(QUORVANE_TEST_LLVM_OBJDUMP, X_OK) != 0) GTEST_SKIP() << "no llvm-objdump";
    ASSERT_NE(LibraryContext::get(false), nullptr);
  }

  /// Every built library's handler, disassembled once for all tests.
  static const std::vector<Handler>& handlers() {
    static const std::vector<Handler> all = [] {
      std::vector<Handler> handlers;
      for (const std::string& arch : builtArchitectures()) handlers.push_back(disassemble(arch));
      return handlers;
    }();
    return all;
  }
};

/// Index of the one branch of the block; fails the test when there is not
/// exactly one instruction that leaves the straight line.
std::size_t onlyBranch(const std::vector<Instruction>& code) {
  std::vector<std::size_t> branches;
  for (std::size_t i = 0; i < code.size(); ++i)
    if (code[i].text.rfind("s_branch", 0) == 0 || code[i].text.rfind("s_cbranch", 0) == 0 ||
        code[i].is("s_setpc_b64") || code[i].is("s_endpgm") || code[i].is("s_rfe_b64") || code[i].is("s_trap") ||
        code[i].is("s_sethalt"))
      branches.push_back(i);
  EXPECT_EQ(branches.size(), 1u) << "one way out, into the appended handler";
  return branches.empty() ? code.size() : branches.front();
}

/// A scalar or vector store to memory (not a wait for stores).
bool isStore(const Instruction& instruction) {
  const std::string mnemonic = instruction.text.substr(0, instruction.text.find(' '));
  return mnemonic.find("_store") != std::string::npos && mnemonic.rfind("s_wait", 0) != 0;
}

/// A store into the report's first word: the report's base with offset 0
/// (the scalar form spells it out, the vector form omits it).
bool storesStatusWord(const Instruction& instruction) {
  const std::size_t base = instruction.text.find("ttmp[2:3]");
  if (!isStore(instruction) || base == std::string::npos) return false;
  std::istringstream rest(instruction.text.substr(base + 9));
  std::string next;
  rest >> next;
  // gfx10 prints a zero offset as its null offset register.
  if (instruction.text.rfind("s_", 0) == 0) return next == "," && (rest >> next, next == "0x0" || next == "null");
  return instruction.text.find("offset:") == std::string::npos;
}

TEST_F(TrapHandlerCodeTest, EveryLibraryHandsOutOneCompleteBlock) {
  for (const Handler& handler : handlers()) {
    SCOPED_TRACE(handler.arch);
    const std::vector<Instruction>& instructions = handler.instructions;
    ASSERT_FALSE(instructions.empty());
    EXPECT_TRUE(handler.undecoded.empty())
        << handler.undecoded.size() << " lines do not decode, first: " << handler.undecoded[0];

    // Whole instructions from the first byte to the last.
    std::uint64_t next = 0;
    for (const Instruction& instruction : instructions) {
      ASSERT_EQ(instruction.offset, next) << instruction.text;
      next += instruction.size();
    }
    EXPECT_EQ(next, handler.code.size);

    // The runtime patches the literals of these two moves.
    ASSERT_GE(instructions.size(), 2u);
    EXPECT_EQ(instructions[0].text, "s_mov_b32 ttmp2, lit(0x0)");
    EXPECT_EQ(instructions[1].text, "s_mov_b32 ttmp3, lit(0x0)");
    EXPECT_EQ(instructions[1].offset, 8u) << "each move carries its literal";

    // Its only way out is a branch to the block's end, where the runtime
    // places the platform's handler: the wave neither ends nor returns here.
    const std::size_t branch = onlyBranch(instructions);
    ASSERT_LT(branch, instructions.size());
    ASSERT_TRUE(instructions[branch].is("s_branch")) << instructions[branch].text;
    const auto displacement = static_cast<std::int16_t>(instructions[branch].words[0] & 0xFFFF);
    EXPECT_EQ(instructions[branch].offset + 4 + 4 * std::int64_t(displacement), std::int64_t(handler.code.size));
  }
}

TEST_F(TrapHandlerCodeTest, StatusIsStoredLastAfterTheOtherStoresComplete) {
  for (const Handler& handler : handlers()) {
    SCOPED_TRACE(handler.arch);
    const std::vector<Instruction>& instructions = handler.instructions;
    const std::size_t branch = onlyBranch(instructions);
    ASSERT_LT(branch, instructions.size());

    std::vector<std::size_t> stores;
    for (std::size_t i = 0; i < branch; ++i)
      if (isStore(instructions[i])) stores.push_back(i);
    ASSERT_GE(stores.size(), 2u);
    const Instruction& status = instructions[stores.back()];
    EXPECT_TRUE(storesStatusWord(status)) << "last store: " << status.text;
    for (std::size_t i = 0; i + 1 < stores.size(); ++i)
      EXPECT_FALSE(storesStatusWord(instructions[stores[i]])) << instructions[stores[i]].text;

    // Between the last data store and the status store the handler waits.
    bool waited = false;
    for (std::size_t i = stores[stores.size() - 2] + 1; i < stores.back(); ++i)
      waited |= instructions[i].text.find("wait") != std::string::npos;
    EXPECT_TRUE(waited) << "the report is complete before its status says so";

    // The stored value is 2, moved into the store's data register.
    const std::string operands = status.text.substr(status.text.find(' ') + 1);
    const std::string data = operands.substr(0, operands.find(','));
    bool found = false;
    for (std::size_t i = stores.back(); i-- > stores[stores.size() - 2] && !found;) {
      const std::string& text = instructions[i].text;
      if (text.find("mov") != std::string::npos && text.find(" " + data + ",") != std::string::npos) {
        EXPECT_EQ(text.substr(text.find(' ') + 1), data + ", 2") << text;
        found = true;
      }
    }
    EXPECT_TRUE(found) << "no move into " << data;
  }
}

/// The ".set REPORT_..., value" lines of the handlers' report layout.
std::map<std::string, std::int64_t> handlerReportLayout() {
  const char* sourceDir = std::getenv("QUORVANE_TEST_SOURCE_DIR");
  EXPECT_NE(sourceDir, nullptr);
  std::ifstream source(std::string(sourceDir ? sourceDir : ".") + "/devlib/trap/report_layout.s");
  EXPECT_TRUE(source.is_open());
  std::map<std::string, std::int64_t> values;
  for (std::string line; std::getline(source, line);) {
    if (line.rfind(".set REPORT_", 0) != 0) continue;
    const std::size_t comma = line.find(',');
    values[line.substr(5, comma - 5)] = std::stoll(line.substr(comma + 1), nullptr, 0);
  }
  return values;
}

// The handlers' assembly and the runtime's report type describe one layout.
TEST(TrapHandlerReportLayout, MatchesTheRuntimesReport) {
  const std::map<std::string, std::int64_t> layout = handlerReportLayout();
  const std::vector<std::pair<std::string, std::int64_t>> expected = {
      {"REPORT_STATUS", offsetof(TrapReport, status)},
      {"REPORT_M0", offsetof(TrapReport, m0)},
      {"REPORT_VCC", offsetof(TrapReport, vcc)},
      {"REPORT_EXEC", offsetof(TrapReport, exec)},
      {"REPORT_TTMP0", offsetof(TrapReport, ttmp0)},
      {"REPORT_TTMP11", offsetof(TrapReport, ttmp11)},
      {"REPORT_TTMP12", offsetof(TrapReport, ttmp12)},
      {"REPORT_TTMP14", offsetof(TrapReport, ttmp14)},
      {"REPORT_HWREGS", offsetof(TrapReport, hwregs)},
      {"REPORT_SGPRS", offsetof(TrapReport, sgprs)},
      {"REPORT_VGPRS", offsetof(TrapReport, vgprs)},
      {"REPORT_HWREG_COUNT", sizeof TrapReport::hwregs / 4},
      {"REPORT_SGPR_COUNT", sizeof TrapReport::sgprs / 4},
      {"REPORT_VGPR_COUNT", 256},
      {"REPORT_LANE_SHIFT", 10}, // 256 registers of 4 bytes per lane
      {"REPORT_FILLED", 2},
  };
  for (const auto& [name, value] : expected) {
    SCOPED_TRACE(name);
    ASSERT_EQ(layout.count(name), 1u);
    EXPECT_EQ(layout.at(name), value);
  }
  EXPECT_EQ(layout.size(), expected.size()) << "every layout value is checked";
  // The vector-store handler writes m0 to ttmp15 as one run of 11 words.
  EXPECT_EQ(offsetof(TrapReport, ttmp15) - offsetof(TrapReport, m0), 10 * 4u);
  EXPECT_EQ(offsetof(TrapReport, ttmp0) - offsetof(TrapReport, exec), 8u);
}

} // namespace
} // namespace quorvane::test
