// What a compiled program hands out: code object, bitcode, PTX-style text,
// the log, lowered names, and the supported architectures.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "stub_tools.h"

namespace quorvane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class RtcResults : public StubTools {
protected:
  /// What a size getter and its copying getter hand out.
  template <typename Size, typename Copy> static std::string result(nvrtcProgram program, Size size, Copy copy) {
    size_t bytes = 0;
    EXPECT_EQ(size(program, &bytes), NVRTC_SUCCESS);
    std::string text(bytes, 'x');
    EXPECT_EQ(copy(program, text.data()), NVRTC_SUCCESS);
    return text;
  }
};

TEST_F(RtcResults, GettersBeforeCompilationAndWithNullArguments) {
  ProgramGuard guard;
  ASSERT_EQ(nvrtcCreateProgram(&guard.program, "", "p", 0, nullptr, nullptr), NVRTC_SUCCESS);
  size_t size = 0;
  EXPECT_EQ(nvrtcGetProgramLogSize(guard.program, &size), NVRTC_SUCCESS);
  // Before compilation the log is a single byte, its terminating NUL.
  EXPECT_EQ(size, 1u);
  char byte = 'x';
  EXPECT_EQ(nvrtcGetProgramLog(guard.program, &byte), NVRTC_SUCCESS);
  EXPECT_EQ(byte, '\0');
  // The code getters refuse an uncompiled program with INVALID_INPUT rather than handing out empty
  // output.
  EXPECT_EQ(nvrtcGetCUBINSize(guard.program, &size), NVRTC_ERROR_INVALID_INPUT);
  EXPECT_EQ(nvrtcGetPTX(guard.program, &byte), NVRTC_ERROR_INVALID_INPUT);
  EXPECT_EQ(nvrtcGetLTOIRSize(guard.program, &size), NVRTC_ERROR_INVALID_INPUT);
  const char* lowered = nullptr;
  // Lowered names have their own code for being asked for before compilation.
  EXPECT_EQ(nvrtcGetLoweredName(guard.program, "k", &lowered), NVRTC_ERROR_NO_LOWERED_NAMES_BEFORE_COMPILATION);
  // From here on, a null output pointer, a null program or a null expression each give
  // INVALID_INPUT.
  EXPECT_EQ(nvrtcGetCUBIN(guard.program, nullptr), NVRTC_ERROR_INVALID_INPUT);
  EXPECT_EQ(nvrtcGetPTXSize(guard.program, nullptr), NVRTC_ERROR_INVALID_INPUT);
  EXPECT_EQ(nvrtcGetProgramLog(nullptr, &byte), NVRTC_ERROR_INVALID_INPUT);
  EXPECT_EQ(nvrtcGetLoweredName(guard.program, "k", nullptr), NVRTC_ERROR_INVALID_INPUT);
  EXPECT_EQ(nvrtcAddNameExpression(guard.program, nullptr), NVRTC_ERROR_INVALID_INPUT);
}

TEST_F(RtcResults, HandsOutEachStagesBytes) {
  text("ir", "@g = addrspace(1) global i32 0, align 4\n");
  ProgramGuard guard;
  ASSERT_EQ(compile(guard.program, "x"), NVRTC_SUCCESS);
  // The object and the bitcode come back with no NUL added, while the PTX-style text ends in one.
  EXPECT_EQ(result(guard.program, nvrtcGetCUBINSize, nvrtcGetCUBIN), "OBJECT");
  EXPECT_EQ(result(guard.program, nvrtcGetLTOIRSize, nvrtcGetLTOIR), "BITCODE");
  // Trace: the IR line ends in "\n" and the trailer begins with "\n", so a blank line separates
  // the IR from the one .global line for @g.
  EXPECT_EQ(result(guard.program, nvrtcGetPTXSize, nvrtcGetPTX), std::string("@g = addrspace(1) global i32 0, align 4\n\n;.global .align 4 .b8 g;") + '\0');
}

TEST_F(RtcResults, TrailerListsKernelsFunctionsAndGlobals) {
  // Trace of the trailer: the kernel becomes an .entry under its mangled name, helper-1.x is cut
  // at the dot, and the quoted name gives an empty name. Every function gets the same parameter
  // list. @plain has no alignment and gets 1. The name-expression global, @.str and the bare
  // @noblank line are left out.
  text("ir", "define amdgpu_kernel void @_Z6kernelPi(ptr %p) {\n"
             "define hidden void @helper-1.x() {\n"
             "define void @\"quoted name\"() {\n"
             "@plain = global i32 0\n"
             "@aligned = addrspace(1) global [4 x i8] zeroinitializer, align 16\n"
             "@__quorvane_name_expression_0 = global ptr @x\n"
             "@.str = private constant [1 x i8] zeroinitializer\n"
             "@noblank\n");
  ProgramGuard guard;
  ASSERT_EQ(compile(guard.program, "x"), NVRTC_SUCCESS);
  std::string ptx = result(guard.program, nvrtcGetPTXSize, nvrtcGetPTX);
  std::string ir = read("ir");
  // The PTX must start with the IR verbatim, so the next check covers only the trailer and the
  // final NUL.
  ASSERT_EQ(ptx.substr(0, ir.size()), ir);
  EXPECT_EQ(ptx.substr(ir.size()), std::string("\n;.entry _Z6kernelPi(.param .b8 p)"
                                               "\n;.func helper-1(.param .b8 p)"
                                               "\n;.func (.param .b8 p)"
                                               "\n;.global .align 1 .b8 plain;"
                                               "\n;.global .align 16 .b8 aligned;") +
                                       '\0');
}

class RtcNameExpressions : public StubTools {
protected:
  /// Compiles with expressions b and a (indexes 1 and 0) over `ir`.
  nvrtcResult compileNames(ProgramGuard& guard, const std::string& ir) {
    text("ir", ir);
    EXPECT_EQ(nvrtcCreateProgram(&guard.program, "x", "p", 0, nullptr, nullptr), NVRTC_SUCCESS);
    EXPECT_EQ(nvrtcAddNameExpression(guard.program, "b"), NVRTC_SUCCESS);
    EXPECT_EQ(nvrtcAddNameExpression(guard.program, "a"), NVRTC_SUCCESS);
    const char* options[] = {"-arch=gfx90a"};
    // The result is returned rather than checked, so that callers can test failing compilations.
    return nvrtcCompileProgram(guard.program, 1, options);
  }
  std::string lowered(ProgramGuard& guard, const char* expression) {
    const char* name = nullptr;
    EXPECT_EQ(nvrtcGetLoweredName(guard.program, expression, &name), NVRTC_SUCCESS);
    // A null name becomes empty text, so a failed lookup compares as "".
    return name ? name : "";
  }
  std::string failure(const std::string& ir) {
    ProgramGuard guard;
    // Only the throwing mode is run, and every malformed-IR case must report INTERNAL_ERROR rather
    // than an input error.
    LibraryContext::get(false)->exceptionMode.store(1);
    std::string message;
    try {
      compileNames(guard, ir);
    } catch (const veldo::RtcException& error) {
      EXPECT_EQ(error.code, NVRTC_ERROR_INTERNAL_ERROR);
      message = error.message;
    }
    LibraryContext::get(false)->exceptionMode.store(0);
    return message;
  }
};

TEST_F(RtcNameExpressions, ResolvesFunctionsQuotedNamesAndVariablesThroughCasts) {
  ProgramGuard guard;
  // The first symbol is quoted and holds a \41 hex escape, and "a" is expected to lower to "Ab_c".
  // The second symbol is reached through an addrspacecast of a global that lives in address space
  // 1.
  ASSERT_EQ(compileNames(guard, "@__quorvane_name_expression_0 = addrspace(1) global ptr @\"\\41b_c\", align 8\n"
                                "@__quorvane_name_expression_1 = addrspace(1) global ptr addrspacecast "
                                "(ptr addrspace(1) @_Z1bv to ptr), align 8\n"),
            NVRTC_SUCCESS);
  EXPECT_EQ(lowered(guard, "a"), "Ab_c");
  EXPECT_EQ(lowered(guard, "b"), "_Z1bv");
  const char* name = nullptr;
  // An expression that was never added is reported as not valid, and adding one after compilation
  // is refused.
  EXPECT_EQ(nvrtcGetLoweredName(guard.program, "c", &name), NVRTC_ERROR_NAME_EXPRESSION_NOT_VALID);
  EXPECT_EQ(nvrtcAddNameExpression(guard.program, "c"), NVRTC_ERROR_NO_NAME_EXPRESSIONS_AFTER_COMPILATION);
}

TEST_F(RtcNameExpressions, RefusesMalformedDefinitions) {
  // Each line gets a "\n" appended before compiling. The cases walk the parse in order: the
  // symbol's index suffix, "=", the global syntax, the target name and its quoting, then the index
  // range and duplicates.
  const std::string head = "@__quorvane_name_expression_";
  const struct {
    std::string line;
    const char* message;
  } cases[] = {
      {head, "Invalid name expression symbol in IR."},
      {head + "x = global ptr @a", "Invalid name expression symbol in IR."},
      {head + "0", "Name expression symbol in IR does not have expected assignment syntax."},
      {head + "0 := @a", "Name expression symbol in IR does not have expected assignment syntax."},
      {head + "0 = ", "Name expression symbol in IR does not have expected global variable syntax."},
      {head + "0 = global ptr null", "Name expression symbol in IR does not have expected global variable syntax."},
      {head + "0 = global ptr @, align 8", "Name expression symbol in IR points to empty symbol name."},
      {head + "0 = global ptr @\"\", align 8", "Name expression symbol in IR points to empty symbol name."},
      {head + "0 = global ptr @\"ab, align 8",
       "Name expression symbol in IR points to symbol name with invalid IR quoting syntax."},
      {head + "0 = global ptr @9a, align 8",
       "Name expression symbol in IR points to symbol name starting with decimal digit."},
      {head + "0 = global ptr @a$b, align 8",
       "Name expression symbol in IR points to symbol name with invalid character."},
      {head + "0 = global ptr @\"a\\4g\", align 8", "Quoted symbol has invalid hex byte."},
      {head + "5 = global ptr @a, align 8", "Name expression symbol in IR is out of range."},
      {head + "0 = global ptr @a\n" + head + "0 = global ptr @b", "Duplicate name expression symbol in IR."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(failure(c.line + "\n"), c.message);
  }
}

// The IR defines a symbol only for index 1 ("b"), so the compile fails and the error names the
// expression "a".
TEST_F(RtcNameExpressions, AnExpressionWithoutSymbolFailsInsteadOfLoweringToNothing) {
  ProgramGuard guard;
  LibraryContext::get(false)->exceptionMode.store(1);
  try {
    compileNames(guard, "@__quorvane_name_expression_1 = global ptr @b\n");
    ADD_FAILURE() << "compiled";
  } catch (const veldo::RtcException& error) {
    EXPECT_EQ(error.code, NVRTC_ERROR_INTERNAL_ERROR);
    EXPECT_EQ(error.message, "Name expression \"a\" has no symbol in IR.");
  }
  LibraryContext::get(false)->exceptionMode.store(0);
  // Compiled for good, yet no empty name is handed out as a lowered one.
  const char* name = nullptr;
  // The lookup is refused and name stays nullptr.
  EXPECT_EQ(nvrtcGetLoweredName(guard.program, "a", &name), NVRTC_ERROR_NAME_EXPRESSION_NOT_VALID);
  EXPECT_EQ(name, nullptr);
}

TEST_F(RtcResults, SupportedArchitecturesAreTheInstalledOnesWithoutAMap) {
  int count = 0;
  ASSERT_EQ(nvrtcGetNumSupportedArchs(&count), NVRTC_SUCCESS);
  // Exactly two architectures are reported, as the long capability numbers that the option tests
  // accept as spellings of gfx1030 and gfx90a, in that order.
  ASSERT_EQ(count, 2);
  std::vector<int> archs(2);
  ASSERT_EQ(nvrtcGetSupportedArchs(archs.data()), NVRTC_SUCCESS);
  EXPECT_THAT(archs, ElementsAre(1003000, 900100));
  // A null output pointer is refused by both the count getter and the list getter.
  EXPECT_EQ(nvrtcGetNumSupportedArchs(nullptr), NVRTC_ERROR_INVALID_INPUT);
  EXPECT_EQ(nvrtcGetSupportedArchs(nullptr), NVRTC_ERROR_INVALID_INPUT);
}

} // namespace
} // namespace quorvane::test
