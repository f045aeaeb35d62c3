// The three compile stages against stub tools: the driver's exact command
// line, its input and header overlay, and how each stage's failure ends
// the compile.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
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

// Drives nvrtcCompileProgram against stub versions of three tools: the tessacc driver, llvm-dis
// and llc. The stubs record their arguments, standard input and overlay into files that the
// fixture reads back. The driver gets a fixed argument list and a YAML-style virtual file-system
// overlay that mounts the program's headers under an include directory. The source reaches the
// driver on standard input, behind a #line directive that names the program. The tests cover the
// mapping of header names into the overlay, names refused before the driver runs, escaping, and
// how a failure in each stage ends the compile with its log.
class RtcPipeline : public StubTools {
protected:
  // The overlay's path is the eleventh driver argument, right after -ivfsoverlay; the result is
  // empty when the driver got fewer arguments.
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
      // Replaces the temporary file path on each external-contents line with FILE, so the shape
      // can be compared even though the paths change from run to run.
      std::size_t at = line.find("external-contents: \"");
      shape += (at == std::string::npos ? line : line.substr(0, at) + "external-contents: FILE") + "\n";
    }
    return shape;
  }
  // Creates main.cu holding "int x;" with the given header texts and names, then compiles for
  // gfx90a. The two lists must be the same length. Creation is only checked with EXPECT, so the
  // compile still runs.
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
  // The whole command line in order. The source is read from "-" and the bitcode goes to "-",
  // followed by the overlay, the main file name and the include directory. Then come the fixed
  // defines, the architecture, -O3 and the other fixed flags. The user's options come last,
  // exactly as given.
  EXPECT_THAT(arguments(),
              ElementsAre(prefix + "/llvm/bin/tessacc", "-x", "cu", "--cuda-device-only", "-o", "-", "-emit-llvm", "-c",
                          "-", "-ivfsoverlay", overlayPath(), "-Xclang", "-main-file-name", "-Xclang",
                          "my \"prog\".cu", "-I", "/__quorvane_nvrtc_relative_includes__/", "-D__CUDACC_RTC__=1",
                          "-D__CUDACC_RTC_INT128__=1", "-arch", "gfx1030", "-O3", "-flto", "-U__NVCC__", "-fcuda-rdv",
                          "--cuda-path=" + prefix, "--std=c++17"));
  EXPECT_EQ(read("input"), "#line 1 \"my \\\"prog\\\".cu\"\n__global__ void k() {}");
  // With no headers the overlay still exists, with an empty roots list.
  EXPECT_EQ(read("overlay"), "version: 0\nroots: []\n");
  // The temporary files are gone with the compile.
  EXPECT_FALSE(std::filesystem::exists(overlayPath()));
}

TEST_F(RtcPipeline, MountsHeadersByIncludeNameExceptTheDriversOwn) {
  ProgramGuard guard;
  // "vector" and "installed.h" are not mounted. The other names appear sorted, and the name
  // holding a quote and a backslash is escaped in the YAML.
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
  // The stub joins the mounted files in overlay order. Each file opens with the #line directive
  // for its include name, and because the texts have no newline, each text runs straight into the
  // next directive.
  EXPECT_EQ(read("mounted"), "#line 1 \"b.h\"\nB#line 1 \"s\\\"q\\\\.h\"\nS#line 1 \"sub/a.h\"\nA");
}

/// The overlay's entries, one "PATH: TEXT" line each (PATH as the overlay
/// names it, TEXT the mounted file's text), and its directories.
std::vector<std::string> overlayEntries(const std::string& overlay) {
  std::vector<std::string> entries;
  std::istringstream lines(overlay);
  std::string name;
  for (std::string line; std::getline(lines, line);) {
    // A name line sets the name that the directory and file lines after it belong to; the
    // 9-character prefix and the closing quote are cut off.
    if (std::size_t at = line.find("- name: \""); at != std::string::npos) name = line.substr(at + 9, line.size() - at - 10);
    // Directories other than the root are listed with a trailing slash, so they can be told apart
    // from files.
    if (line.find("type: directory") != std::string::npos && name != "/") entries.push_back(name + "/");
    if (std::size_t at = line.find("external-contents: \""); at != std::string::npos) {
      // Skips the 20-character prefix and the closing quote to get the file path, then reads the
      // whole file.
      std::ifstream file(line.substr(at + 20, line.size() - at - 21));
      std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      // Drops the file's first line, its #line directive, so that only the header text follows
      // "PATH: ".
      entries.push_back(name + ": " + text.substr(text.find('\n') + 1));
    }
  }
  return entries;
}

TEST_F(RtcPipeline, MountsEveryHeaderAtItsOwnName) {
  // The driver keeps the overlay's files for the test to read.
  tool("tessacc", recordDriver() + "mkdir -p \"$HOME/kept\"; grep external-contents \"$HOME/overlay\" | "
                  "sed 's/.*: \"//; s/\"$//' | while read f; do cp \"$f\" \"$HOME/kept/\"; done\nprintf BITCODE\n");
  const std::string root = "__quorvane_nvrtc_relative_includes__";
  // Each case gives include names and texts, the -I directory the driver must receive, and the
  // overlay entries expected. Climbing with .. deepens the include directory by one "_" per level,
  // so every climbed file stays under the root. With two levels, a.h sits at _/_/a.h, ../up.h at
  // _/up.h and ../../top.h at the root. An absolute name is mounted at its own path from "/". Two
  // names for one file with the same text are mounted once.
  const struct {
    const char* name;
    std::vector<const char*> includeNames;
    std::vector<const char*> texts;
    const char* includeDirectory;
    std::vector<std::string> entries;
  } cases[] = {
      {"plain", {"a.h"}, {"A"}, "/__quorvane_nvrtc_relative_includes__/", {root + "/a.h: A"}},
      {"nested directory", {"dir/sub/b.h"}, {"B"}, "/__quorvane_nvrtc_relative_includes__/", {root + "/dir/sub/b.h: B"}},
      {"absolute", {"/abs/c.h"}, {"C"}, "/__quorvane_nvrtc_relative_includes__/", {"abs/c.h: C"}},
      {"climbing out of the include directory", {"../up.h", "a.h", "../../top.h"}, {"U", "A", "T"},
       "/__quorvane_nvrtc_relative_includes__/_/_/",
       {root + "/_/up.h: U", root + "/top.h: T", root + "/_/_/a.h: A", root + "/_/_/"}},
      {"dot steps", {"./x.h", "d/../y.h"}, {"X", "Y"}, "/__quorvane_nvrtc_relative_includes__/",
       {root + "/x.h: X", root + "/y.h: Y"}},
      {"spaces", {"with space.h", "dir with space/s.h"}, {"S", "T"}, "/__quorvane_nvrtc_relative_includes__/",
       {root + "/dir with space/s.h: T", root + "/with space.h: S"}},
      {"one file by two names, the same text", {"./same.h", "same.h"}, {"S", "S"},
       "/__quorvane_nvrtc_relative_includes__/", {root + "/same.h: S"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramGuard guard;
    ASSERT_EQ(compileWithHeaders(guard.program, c.texts, c.includeNames), NVRTC_SUCCESS) << log(guard.program);
    std::vector<std::string> all = arguments();
    ASSERT_GT(all.size(), 16u);
    // Arguments 15 and 16 are -I and the include directory, the same places as in the full command
    // line checked above.
    EXPECT_EQ(all[15], "-I");
    EXPECT_EQ(all[16], c.includeDirectory);
    // The kept files stand in for the temporary ones, which are gone.
    std::string overlay = read("overlay");
    // Points every external-contents path at its kept copy, matched by file name, so that
    // overlayEntries can read the texts.
    for (std::size_t at = overlay.find("external-contents: \""); at != std::string::npos;
         at = overlay.find("external-contents: \"", at + 1)) {
      std::size_t start = at + 20, end = overlay.find('"', start);
      std::string file = overlay.substr(start, end - start);
      overlay.replace(start, end - start, (home_ / "kept" / std::filesystem::path(file).filename()).string());
    }
    // Unordered, since only what is mounted matters here, not the order in which it is written.
    EXPECT_THAT(overlayEntries(overlay), ::testing::UnorderedElementsAreArray(c.entries));
  }
}

TEST_F(RtcPipeline, FailsTheCompileForHeaderNamesNoFileCanHave) {
  // Each set of names is refused with NVRTC_ERROR_COMPILATION and a one-line log before the driver
  // starts. The refused names are: a name ending in a directory, two names for one file with
  // different texts, a file that another header's path lies below, and the include directory
  // itself.
  const struct {
    const char* name;
    std::vector<const char*> includeNames;
    std::vector<const char*> texts;
    const char* log;
  } cases[] = {
      {"a directory", {"dir/"}, {"D"},
       "error: header \"dir/\" cannot be mounted at its include name: it names a directory, not a file\n"},
      {"a dot step last", {"dir/."}, {"D"},
       "error: header \"dir/.\" cannot be mounted at its include name: it names a directory, not a file\n"},
      {"the root", {"/"}, {"R"},
       "error: header \"/\" cannot be mounted at its include name: it names a directory, not a file\n"},
      {"one file by two names, two texts", {"./two.h", "two.h"}, {"A", "B"},
       "error: header \"two.h\" cannot be mounted at its include name: header \"./two.h\" names the same file\n"},
      {"a file and a directory", {"a", "a/b.h"}, {"A", "B"},
       "error: header \"a\" cannot be mounted at its include name: header \"a/b.h\" lies below it\n"},
      {"the include directory", {"/__quorvane_nvrtc_relative_includes__"}, {"I"},
       "error: header \"/__quorvane_nvrtc_relative_includes__\" cannot be mounted at its include name: it names a "
       "directory of the compile's include path\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the arguments file first means its absence afterwards shows that the driver never
    // ran for this case.
    std::filesystem::remove(home_ / "arguments");
    ProgramGuard guard;
    EXPECT_EQ(compileWithHeaders(guard.program, c.texts, c.includeNames), NVRTC_ERROR_COMPILATION);
    EXPECT_EQ(log(guard.program), c.log);
    EXPECT_FALSE(std::filesystem::exists(home_ / "arguments")) << "the driver ran";
  }
}

TEST_F(RtcPipeline, NamesTheSourceAndHeadersInLineDirectivesTheCompilerReadsBack) {
  // Quotes and backslashes get a backslash, and other non-printable or non-ASCII bytes become
  // three-digit octal escapes. Octal escapes stop after three digits, so in the non-ASCII case the
  // "1" after \303\251 stays a plain character.
  const struct {
    const char* name;
    const char* programName;
    const char* directive;
  } cases[] = {
      {"newline", "new\nline.cu", "#line 1 \"new\\012line.cu\"\n"},
      {"tab", "tab\tbed.cu", "#line 1 \"tab\\011bed.cu\"\n"},
      {"quote", "say \"hi\".cu", "#line 1 \"say \\\"hi\\\".cu\"\n"},
      {"backslash", "back\\slash.cu", "#line 1 \"back\\\\slash.cu\"\n"},
      {"non-ASCII, a digit after an escape", "caf\xc3\xa9" "1.cu", "#line 1 \"caf\\303\\2511.cu\"\n"},
      {"delete and a control character", "x\x7f\x01.cu", "#line 1 \"x\\177\\001.cu\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramGuard guard;
    ASSERT_EQ(compile(guard.program, "int x;", {"-arch=gfx90a"}, c.programName), NVRTC_SUCCESS);
    EXPECT_EQ(read("input"), std::string(c.directive) + "int x;");
    // The main file's name goes to the driver as it is.
    EXPECT_THAT(read("arguments"), HasSubstr("\n-main-file-name\n-Xclang\n" + std::string(c.programName) + "\n-I\n"));
  }
  // A header's directive is written alike.
  ProgramGuard header;
  // A header's include name is escaped the same way in the mounted file's directive.
  ASSERT_EQ(compileWithHeaders(header.program, {"H"}, {"tab\there.h"}), NVRTC_SUCCESS);
  EXPECT_EQ(read("mounted"), "#line 1 \"tab\\011here.h\"\nH");
}

TEST_F(RtcPipeline, StartsTheNameExpressionsOnALineOfTheirOwn) {
  ProgramGuard guard;
  // The source ends in a line comment, so the generated declaration must start on a new line or it
  // would be commented out.
  ASSERT_EQ(nvrtcCreateProgram(&guard.program, "__global__ void k() {} // last line", "p", 0, nullptr, nullptr),
            NVRTC_SUCCESS);
  ASSERT_EQ(nvrtcAddNameExpression(guard.program, "&k"), NVRTC_SUCCESS);
  // Adding the same expression twice still yields only one declaration, number 0.
  ASSERT_EQ(nvrtcAddNameExpression(guard.program, "&k"), NVRTC_SUCCESS);
  // Gives the stub IR that defines the generated global for expression 0.
  text("ir", "@__quorvane_name_expression_0 = addrspace(1) global ptr @_Z1kv, align 8\n");
  const char* options[] = {"-arch=gfx90a"};
  ASSERT_EQ(nvrtcCompileProgram(guard.program, 1, options), NVRTC_SUCCESS) << log(guard.program);
  EXPECT_EQ(read("input"), "#line 1 \"p\"\n__global__ void k() {} // last line\n"
                           "extern \"C\" __attribute__((device_export)) __device__ const void "
                           "*__quorvane_name_expression_0 = (const void *)(&k);\n");
}

TEST_F(RtcPipeline, FailingDriverGivesCompilationWithItsLogAndMayBeRepeated) {
  // This stub drains its input, writes a clang-style missing-header error and exits with 1; the
  // '"'"' sequence puts single quotes inside the single-quoted echo.
  tool("tessacc", "cat >/dev/null\necho 'main.cu:3:10: fatal error: '\"'\"'bad.h'\"'\"' file not found' >&2\nexit 1\n");
  ProgramGuard guard;
  EXPECT_EQ(compile(guard.program, "x"), NVRTC_ERROR_COMPILATION);
  // The log holds the driver's message and a blank line, followed by a line in NVRTC's style that
  // puts the line number in parentheses.
  std::string expected = "main.cu:3:10: fatal error: 'bad.h' file not found\n\n"
                         "main.cu(3): catastrophic error: cannot open source file \"bad.h\"\n";
  EXPECT_EQ(log(guard.program), expected);
  size_t size = 0;
  // A failed compile leaves no binary, so asking for its size reports the compilation error.
  EXPECT_EQ(nvrtcGetCUBINSize(guard.program, &size), NVRTC_ERROR_COMPILATION);
  // Not compiled for good: the next attempt runs the driver again.
  tool("tessacc", recordDriver() + "printf BITCODE\n");
  const char* options[] = {"-arch=gfx90a"};
  // Compiling again after a driver failure is allowed, and this time it succeeds.
  EXPECT_EQ(nvrtcCompileProgram(guard.program, 1, options), NVRTC_SUCCESS);
  EXPECT_EQ(nvrtcGetCUBINSize(guard.program, &size), NVRTC_SUCCESS);
  EXPECT_EQ(size, 6u);
}

TEST_F(RtcPipeline, FailingLaterStagesGiveCompilationWithTheirLogs) {
  // When llvm-dis fails with exit code 2, the log is its stderr alone.
  tool("llvm-dis", "cat >/dev/null\necho 'dis: bad bitcode' >&2\nexit 2\n");
  ProgramGuard dis;
  EXPECT_EQ(compile(dis.program, "x"), NVRTC_ERROR_COMPILATION);
  EXPECT_EQ(log(dis.program), "dis: bad bitcode\n");

  // With llvm-dis now printing a module, the failure moves on to llc.
  tool("llvm-dis", "cat >/dev/null\nprintf 'define void @f() {}'\n");
  tool("llc", "cat >/dev/null\necho 'llc: no' >&2\nexit 1\n");
  ProgramGuard llc;
  EXPECT_EQ(compile(llc.program, "x"), NVRTC_ERROR_COMPILATION);
  EXPECT_EQ(log(llc.program), "llc: no\n");
  // A failed code generation still compiles the program for good.
  const char* options[] = {"-arch=gfx90a"};
  // Mode 1 makes the second compile throw, so its message can be read; a program whose code
  // generation failed still counts as compiled.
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
  // The driver drains its input and exits successfully without printing anything.
  tool("tessacc", "cat >/dev/null\n");
  ProgramGuard guard;
  LibraryContext::get(false)->exceptionMode.store(1);
  try {
    compile(guard.program, "x");
    ADD_FAILURE() << "compiled";
  } catch (const veldo::RtcException& error) {
    EXPECT_EQ(error.code, NVRTC_ERROR_INTERNAL_ERROR);
    // Matched as a substring, because the message holds more than this reason.
    EXPECT_THAT(error.message, HasSubstr("Toolchain output is empty."));
  }
}

} // namespace
} // namespace quorvane::test
