// The three compile stages against stub tools: the driver's exact command
// line, its input and header overlay, and how each stage's failure ends
// the compile.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "stub_tools.h"

namespace quorvane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class RtcPipeline : public StubTools {
protected:
  std::string overlayPath() const {
    std::vector<std::string> all = arguments();
    return all.size() > 10 ? all[10] : "";
  }
  /// The overlay with the temporary files' paths taken out.
  std::string overlayShape() const {
    std::string text = read("overlay");
    std::string shape;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      std::size_t at = line.find("external-contents: \"");
      shape += (at == std::string::npos ? line : line.substr(0, at) + "external-contents: FILE") + "\n";
    }
    return shape;
  }
  nvrtcResult compileWithHeaders(nvrtcProgram& program, std::vector<const char*> headers,
                                 std::vector<const char*> names) {
    EXPECT_EQ(nvrtcCreateProgram(&program, "int x;", "main.cu", static_cast<int>(headers.size()), headers.data(),
                                 names.data()),
              NVRTC_SUCCESS);
    const char* options[] = {"-arch=gfx90a"};
    return nvrtcCompileProgram(program, 1, options);
  }
};

TEST_F(RtcPipeline, RunsTheDriverWithTheFixedCommandLineAndTheSourceOnItsInput) {
  ProgramGuard guard;
  ASSERT_EQ(compile(guard.program, "__global__ void k() {}", {"-arch=gfx1030", "--std=c++17"}, "my \"prog\".cu"),
            NVRTC_SUCCESS);
  std::string prefix = stubPrefix();
  EXPECT_THAT(arguments(),
              ElementsAre(prefix + "/llvm/bin/tessacc", "-x", "cu", "--cuda-device-only", "-o", "-", "-emit-llvm", "-c",
                          "-", "-ivfsoverlay", overlayPath(), "-Xclang", "-main-file-name", "-Xclang",
                          "my \"prog\".cu", "-I", "/__quorvane_nvrtc_relative_includes__/", "-D__CUDACC_RTC__=1",
                          "-D__CUDACC_RTC_INT128__=1", "-arch", "gfx1030", "-O3", "-flto", "-U__NVCC__", "-fcuda-rdv",
                          "--cuda-path=" + prefix, "--std=c++17"));
  EXPECT_EQ(read("input"), "#line 1 \"my \\\"prog\\\".cu\"\n__global__ void k() {}");
  EXPECT_EQ(read("overlay"), "version: 0\nroots: []\n");
  // The temporary files are gone with the compile.
  EXPECT_FALSE(std::filesystem::exists(overlayPath()));
}

TEST_F(RtcPipeline, MountsHeadersByIncludeNameExceptTheDriversOwn) {
  ProgramGuard guard;
  ASSERT_EQ(compileWithHeaders(guard.program, {"A", "B", "V", "I", "S"},
                               {"sub/a.h", "b.h", "vector", "installed.h", "s\"q\\.h"}),
            NVRTC_SUCCESS);
  EXPECT_EQ(overlayShape(), "version: 0\nroots:\n  - name: \"/\"\n    type: directory\n    contents:\n"
                            "      - name: \"__quorvane_nvrtc_relative_includes__/b.h\"\n        type: file\n"
                            "        external-contents: FILE\n"
                            "      - name: \"__quorvane_nvrtc_relative_includes__/s\\\"q\\\\.h\"\n"
                            "        type: file\n        external-contents: FILE\n"
                            "      - name: \"__quorvane_nvrtc_relative_includes__/sub/a.h\"\n        type: file\n"
                            "        external-contents: FILE\n");
  EXPECT_EQ(read("mounted"), "#line 1 \"b.h\"\nB#line 1 \"s\\\"q\\\\.h\"\nS#line 1 \"sub/a.h\"\nA");
}

TEST_F(RtcPipeline, KeepsAbsoluteAndClimbingNamesInsideTheMountPoint) {
  ProgramGuard guard;
  ASSERT_EQ(compileWithHeaders(guard.program, {"A", "B", "C"}, {"/abs/b.h", "../../etc/passwd", "x/../y.h"}),
            NVRTC_SUCCESS);
  std::string overlay = read("overlay");
  EXPECT_THAT(overlay, HasSubstr("name: \"__quorvane_nvrtc_relative_includes__/abs/b.h\""));
  EXPECT_THAT(overlay, HasSubstr("name: \"__quorvane_nvrtc_relative_includes__/y.h\""));
  EXPECT_THAT(overlay, Not(HasSubstr("passwd")));
  EXPECT_THAT(overlay, Not(HasSubstr("name: \"abs")));
}

TEST_F(RtcPipeline, StartsTheNameExpressionsOnALineOfTheirOwn) {
  ProgramGuard guard;
  ASSERT_EQ(nvrtcCreateProgram(&guard.program, "__global__ void k() {} // last line", "p", 0, nullptr, nullptr),
            NVRTC_SUCCESS);
  ASSERT_EQ(nvrtcAddNameExpression(guard.program, "&k"), NVRTC_SUCCESS);
  ASSERT_EQ(nvrtcAddNameExpression(guard.program, "&k"), NVRTC_SUCCESS);
  text("ir", "@__quorvane_name_expression_0 = addrspace(1) global ptr @_Z1kv, align 8\n");
  const char* options[] = {"-arch=gfx90a"};
  ASSERT_EQ(nvrtcCompileProgram(guard.program, 1, options), NVRTC_SUCCESS) << log(guard.program);
  EXPECT_EQ(read("input"), "#line 1 \"p\"\n__global__ void k() {} // last line\n"
                           "extern \"C\" __attribute__((device_export)) __device__ const void "
                           "*__quorvane_name_expression_0 = (const void *)(&k);\n");
}

TEST_F(RtcPipeline, FailingDriverGivesCompilationWithItsLogAndMayBeRepeated) {
  tool("tessacc", "cat >/dev/null\necho 'main.cu:3:10: fatal error: '\"'\"'bad.h'\"'\"' file not found' >&2\nexit 1\n");
  ProgramGuard guard;
  EXPECT_EQ(compile(guard.program, "x"), NVRTC_ERROR_COMPILATION);
  std::string expected = "main.cu:3:10: fatal error: 'bad.h' file not found\n\n"
                         "main.cu(3): catastrophic error: cannot open source file \"bad.h\"\n";
  EXPECT_EQ(log(guard.program), expected);
  size_t size = 0;
  EXPECT_EQ(nvrtcGetCUBINSize(guard.program, &size), NVRTC_ERROR_COMPILATION);
  // Not compiled for good: the next attempt runs the driver again.
  tool("tessacc", recordDriver() + "printf BITCODE\n");
  const char* options[] = {"-arch=gfx90a"};
  EXPECT_EQ(nvrtcCompileProgram(guard.program, 1, options), NVRTC_SUCCESS);
  EXPECT_EQ(nvrtcGetCUBINSize(guard.program, &size), NVRTC_SUCCESS);
  EXPECT_EQ(size, 6u);
}

TEST_F(RtcPipeline, FailingLaterStagesGiveCompilationWithTheirLogs) {
  tool("llvm-dis", "cat >/dev/null\necho 'dis: bad bitcode' >&2\nexit 2\n");
  ProgramGuard dis;
  EXPECT_EQ(compile(dis.program, "x"), NVRTC_ERROR_COMPILATION);
  EXPECT_EQ(log(dis.program), "dis: bad bitcode\n");

  tool("llvm-dis", "cat >/dev/null\nprintf 'define void @f() {}'\n");
  tool("llc", "cat >/dev/null\necho 'llc: no' >&2\nexit 1\n");
  ProgramGuard llc;
  EXPECT_EQ(compile(llc.program, "x"), NVRTC_ERROR_COMPILATION);
  EXPECT_EQ(log(llc.program), "llc: no\n");
  // A failed code generation still compiles the program for good.
  const char* options[] = {"-arch=gfx90a"};
  LibraryContext::get(false)->exceptionMode.store(1);
  try {
    nvrtcCompileProgram(llc.program, 1, options);
    ADD_FAILURE() << "compiled twice";
  } catch (const veldo::RtcException& error) {
    EXPECT_EQ(error.code, NVRTC_ERROR_COMPILATION);
    EXPECT_EQ(error.message, "Program is already compiled.");
  }
}

TEST_F(RtcPipeline, EmptyOutputOfAToolIsAnInternalError) {
  tool("tessacc", "cat >/dev/null\n");
  ProgramGuard guard;
  LibraryContext::get(false)->exceptionMode.store(1);
  try {
    compile(guard.program, "x");
    ADD_FAILURE() << "compiled";
  } catch (const veldo::RtcException& error) {
    EXPECT_EQ(error.code, NVRTC_ERROR_INTERNAL_ERROR);
    EXPECT_THAT(error.message, HasSubstr("Toolchain output is empty."));
  }
}

} // namespace
} // namespace quorvane::test
