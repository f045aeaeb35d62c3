// Source lines of a trapped program counter from the external symbolizer.
#include "diag/address_symbolizer.h"

#include <gtest/gtest.h>

#include "foundation/api_error.h"
#include "scratch_folder.h"
#include "trap_kernel_object.h"

namespace quorvane {
namespace {

// One parameter row: a test name, the raw text the symbolizer printed, and the frame lines
// backtraceLines must return for it.
struct AnswerCase {
  const char* name;
  const char* answer;
  std::vector<std::string> lines;
};

class SymbolizerAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

// Each non-blank line of the answer becomes one frame. The leading space of an "(inlined by)" line
// is kept, and trailing blank lines or a missing final newline add no frame.
TEST_P(SymbolizerAnswerTest, EachFrameIsALine) { EXPECT_EQ(backtraceLines(GetParam().answer), GetParam().lines); }

INSTANTIATE_TEST_SUITE_P(
    Answers, SymbolizerAnswerTest,
    ::testing::Values(
        AnswerCase{"InlinedFrames", "store at k.cu:9:10\n (inlined by) fault at k.cu:13:3\n\n",
                   {"store at k.cu:9:10", " (inlined by) fault at k.cu:13:3"}},
        AnswerCase{"FunctionWithoutLines", "fault at ??:0:0\n\n", {"fault at ??:0:0"}},
        AnswerCase{"NoFinalNewline", "fault at k.cu:1:0", {"fault at k.cu:1:0"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SymbolizerAnswer, AnAnswerThatPlacesNothingIsAFailure) {
  // Three answers place nothing: one frame naming neither function nor file, an empty answer, and
  // blank lines only.
  for (const char* answer : {"?? at ??:0:0\n\n", "", "\n\n"}) {
    try {
      backtraceLines(answer);
      ADD_FAILURE() << "accepted: " << answer;
    } catch (const ApiError& error) {
      EXPECT_EQ(error.code, cudaErrorUnknown);
      EXPECT_STREQ(error.message(), answer[0] == '?' ? "Could not symbolize address: ?? at ??:0:0"
                                                     : "Could not symbolize address: no answer");
    }
  }
}

TEST(SymbolizerLookup, SearchesPathInOrderAndFailsWithoutOne) {
  const test::ScratchFolder scratch;
  const std::string missing = scratch.missing("bin");
  // The first two entries hold no symbolizer, so the lookup must skip them and return the test
  // directory's copy before it reaches /usr/bin.
  ScopedPath path(missing + ":" + scratch.path().string() + ":" QUORVANE_TEST_SYMBOLIZER_DIR ":/usr/bin");
  EXPECT_EQ(findLlvmSymbolizer(), std::filesystem::path(QUORVANE_TEST_SYMBOLIZER_DIR) / "llvm-symbolizer");
  // Nested inside path; destruction restores path's value first, then the original PATH.
  ScopedPath none(missing + ":" + scratch.path().string());
  try {
    findLlvmSymbolizer();
    ADD_FAILURE() << "found a symbolizer on an empty path";
  } catch (const ApiError& error) {
    // A missing symbolizer is reported with a different code from an unusable answer.
    EXPECT_EQ(error.code, cudaErrorJitCompilerNotFound);
    EXPECT_STREQ(error.message(), "Could not find llvm-symbolizer.");
  }
}

TEST(SymbolizeAddress, NamesTheInlinedFramesOfARealCodeObject) {
  TrapKernelObject object;
  ScopedPath path(QUORVANE_TEST_SYMBOLIZER_DIR);
  // For example, 0x7f0000001000 + 0x5c gives an offset of 0x5c from symbolAt, the store inside the
  // kernel.
  std::uint64_t pc = object.kernel.address + TrapKernelObject::storeOffset;
  EXPECT_EQ(symbolizeAddress(object.symbolAt(pc)),
            (std::vector<std::string>{"store(float*, int, float) at /kernels/trap_kernel.cu:12:10",
                                      " (inlined by) fault(float*, int) at /kernels/trap_kernel.cu:16:3"}));
}

TEST(SymbolizeAddress, AnAddressOutsideTheCodeIsAFailure) {
  TrapKernelObject object;
  ScopedPath path(QUORVANE_TEST_SYMBOLIZER_DIR);
  // The offset 0x100000 lies past the kernel's code, so the symbolizer places nothing and the call
  // throws.
  EXPECT_THROW(symbolizeAddress(object.symbolAt(object.kernel.address + 0x100000)), ApiError);
}

} // namespace
} // namespace quorvane
