// The options of NVIDIA's runtime compiler, compiled through the installed
// tessacc: each is taken, with its effect on the compiled IR or the log
// where AMDGPU code has one, and a malformed one is an invalid option whose
// reason the log gives.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rtc_end_to_end.h"

namespace quorvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

/// The options do not depend on the architecture: one device.
class RtcCompileOptions : public RtcEndToEnd {};

/// One documented option's case, by its place in the table: a test each, so
/// that the test's shards (tests/rtc/CMakeLists.txt) share the compiles.
class RtcDocumentedOption : public RtcEndToEnd, public ::testing::WithParamInterface<size_t> {};

/// A compile with the options of NVIDIA's runtime compiler: what its text
/// (the PTX-style IR) and log must and must not hold.
struct OptionCase {
  // Compiles through the installed driver with each documented option of NVIDIA's runtime
  // compiler, one parameterized test per table row. Each test checks that the option is accepted
  // and, where AMDGPU output has a counterpart, that its effect shows in the produced IR text or
  // the log. documentedOptions needs the temporary paths in OptionFiles so that the include
  // options can name real files. The instantiation builds the table once with empty paths, only to
  // count its rows. A second test passes malformed values and expects NVRTC_ERROR_INVALID_OPTION
  // along with the exact reason line in the log.
  std::vector<const char*> options;
  // Substrings the IR text must hold; an empty list checks only that the option is accepted.
  std::vector<const char*> inText = {};
  // Substrings that must be absent from the IR text, for options that turn an effect off.
  std::vector<const char*> notInText = {};
  // When set, the log must contain this text; null skips the check.
  const char* inLog = nullptr;
  // When set, the log must not contain this text, as with -w, which silences the warning that the
  // common source otherwise produces.
  const char* notInLog = nullptr;
  /// Instead of the common source.
  const char* source = nullptr;
};

/// The files the path options name, and those options spelled together.
struct OptionFiles {
  // The temporary directory holding from_path.h, given to --include-path as a separate argument.
  std::string includeDirectory;
  // The same directory joined to -I as one argument.
  std::string includeOption;
  // Path of pre.h, given after -include as a separate argument.
  std::string preInclude;
  // Path of pre.h joined to --pre-include= as one argument.
  std::string preIncludeOption;
};

/// Each option spelled both ways, with its effect where AMDGPU code has one.
std::vector<OptionCase> documentedOptions(const OptionFiles& files) {
  // A row's place is its test parameter, so inserting a row shifts the index of every later one.
  // The first row, with no options, records the defaults: 201703 for __cplusplus, contracted
  // multiplies, and a warning in the log. The c_str pointers taken from files are valid only while
  // the OptionFiles passed in lives.
  return {
      {{}, {"@standard = protected local_unnamed_addr addrspace(1) externally_initialized global i64 201703", "fmul contract"},
       {}, "warning: "},
      // Compilation targets and separate compilation.
      {{"-arch=gfx90a"}},
      {{"--gpu-architecture", "gfx90a"}},
      // Relocatable code's unit id, from the seed where one is given.
      {{"-dc", "-frandom-seed=abc"}, {"@__hip_cuid_87c5b4f25398391f "}},
      {{"--device-c", "--frandom-seed", "abc"}, {"@__hip_cuid_87c5b4f25398391f "}},
      {{"-rdc=true", "-frandom-seed=abc"}, {"@__hip_cuid_87c5b4f25398391f "}},
      {{"-rdc=true", "-frandom-seed=abd"}, {}, {"@__hip_cuid_87c5b4f25398391f "}},
      {{"--relocatable-device-code=false"}},
      {{"-dw", "--device-w"}},
      {{"-ewp", "--extensible-whole-program"}},
      {{"-dlto"}},
      {{"--dlink-time-opt", "-gen-opt-lto", "--gen-opt-lto"}},
      // Debugging.
      {{"-G"}, {"emissionKind: FullDebug"}},
      {{"--device-debug"}, {"emissionKind: FullDebug"}},
      {{"-lineinfo"}, {"emissionKind: LineTablesOnly"}},
      {{"--generate-line-info"}, {"emissionKind: LineTablesOnly"}},
      // Code generation.
      {{"-dopt", "on", "--dopt=on"}},
      {{"-Ofc=max", "--Ofast-compile=0"}},
      {{"-Xptxas", "-v", "--ptxas-options=-v"}},
      {{"-maxrregcount=32"}, {"\"amdgpu-num-vgpr\"=\"32\""}},
      {{"--maxrregcount", "48"}, {"\"amdgpu-num-vgpr\"=\"48\""}},
      {{"-ftz=true"}, {"\"denormal-fp-math-f32\"=\"preserve-sign"}},
      {{"--ftz=false"}, {}, {"\"denormal-fp-math-f32\"=\"preserve-sign"}},
      {{"-prec-sqrt=false", "--prec-sqrt=true"}},
      {{"-prec-div=false"}, {"!fpmath"}},
      {{"--prec-div=true"}, {}, {"!fpmath"}},
      {{"-fmad=false"}, {}, {"fmuladd", "fmul contract"}},
      {{"--fmad=true"}, {"fmul contract"}},
      {{"-use_fast_math"}, {"!fpmath", "\"denormal-fp-math-f32\"=\"preserve-sign"}},
      {{"--use_fast_math"}, {"!fpmath"}},
      {{"-extra-device-vectorization", "--extra-device-vectorization"}},
      {{"-modify-stack-limit=false", "--modify-stack-limit", "true"}},
      {{"-optix-ir", "--optix-ir"}},
      {{"-jtd=0", "--jump-table-density=101"}},
      {{"-device-stack-protector", "--device-stack-protector=false", "-device-stack-protector=true"}},
      {{"-no-cache", "--no-cache"}},
      // Preprocessing.
      {{"-DFROM_D=7"}, {"@fromD = protected local_unnamed_addr addrspace(1) externally_initialized global i32 7"}},
      {{"-D", "FROM_D=8"}, {"global i32 8"}},
      {{"-D=FROM_D"}, {"@fromD = protected local_unnamed_addr addrspace(1) externally_initialized global i32 1"}},
      {{"--define-macro=FROM_D=9"}, {"global i32 9"}},
      {{"-U__CUDACC_RTC__"}, {}, {"@rtcDefined"}},
      {{"--undefine-macro=__CUDACC_RTC__"}, {}, {"@rtcDefined"}},
      {{files.includeOption.c_str()}, {"@fromPath"}},
      {{"--include-path", files.includeDirectory.c_str()}, {"@fromPath"}},
      {{"-include", files.preInclude.c_str()}, {"@preIncluded"}},
      {{files.preIncludeOption.c_str()}, {"@preIncluded"}},
      {{"-no-source-include", "--no-source-include"}},
      // Language.
      {{"-std=c++03"}, {"global i64 201103"}, {}, "tessacc: warning: -std=c++03 compiles as C++11"},
      {{"-std=c++11"}, {"global i64 201103"}},
      {{"--std=c++14"}, {"global i64 201402"}},
      {{"--std", "c++17"}, {"global i64 201703"}},
      {{"-std=c++20"}, {"global i64 202002"}},
      {{"-builtin-move-forward=false", "--builtin-move-forward=true"}},
      {{"-builtin-initializer-list=false", "--builtin-initializer-list=true"}},
      // Precompiled headers: the runtime's own prelude is precompiled.
      {{"-pch", "--pch", "-create-pch=a.pch", "--use-pch=a.pch", "-pch-dir=/nowhere", "--pch-verbose=false",
        "-pch-messages=true", "--instantiate-templates-in-pch=false"}},
      // Miscellaneous.
      {{"-w"}, {}, {}, nullptr, "warning: "},
      {{"--disable-warnings"}, {}, {}, nullptr, "warning: "},
      {{"-restrict", "--restrict"}},
      {{"-default-device"}, {}, {}, nullptr, nullptr, "float plain(float x) { return x + 1; }\n"
                                                 "__global__ void k(float* y) { *y = plain(*y); }\n"},
      {{"--device-as-default-execution-space"}, {}, {}, nullptr, nullptr, "float plain(float x) { return x + 1; }\n"
                                                 "__global__ void k(float* y) { *y = plain(*y); }\n"},
      {{"-device-int128", "--device-int128", "-device-float128", "--device-float128"}},
      {{"-opt-info=inline"}, {}, {}, "inlined into 'k'"},
      {{"--optimization-info", "inline"}, {}, {}, "[-Rpass=inline]"},
      {{"-err-no", "--display-error-number", "-no-err-no", "--no-display-error-number"}},
      {{"-diag-error=20,30", "--diag-suppress=1", "-diag-warn=2", "--diag-error", "7"}},
      {{"-brief-diag"}, {}, {}, "warning: "},
      {{"--brief-diagnostics=true"}, {}, {}, "warning: ", "^"},
      {{"-brief-diag=false"}, {}, {}, "^"},
      {{"-time=-", "--time", "times.csv"}},
      {{"-split-compile=0", "--split-compile=4"}},
      {{"-fdevice-syntax-only", "--fdevice-syntax-only"}},
      {{"-minimal", "--minimal"}},
      {{"-fdevice-time-trace=trace.json", "--fdevice-time-trace", "trace.json"}},
  };
}

TEST_P(RtcDocumentedOption, IsTakenWithItsEffect) {
  // mkdtemp replaces the trailing XXXXXX in place, so the string itself becomes the new
  // directory's path, which is unique to this test.
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-rtc-options-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  std::filesystem::path work = pattern;
  // from_path.h only enters the compile when an include option names its directory, because the
  // common source guards the include with __has_include.
  std::ofstream(work / "from_path.h") << "__device__ int fromPath = 5;\n";
  std::ofstream(work / "pre.h") << "__device__ int preIncluded = 6;\n";
  // Each declaration gives some option something to change. FROM_D defaults to 0, so -D shows up
  // as fromD's initializer. rtcDefined exists only while __CUDACC_RTC__ is defined. standard
  // records __cplusplus. The kernel's multiplies and division let the fast-math, FMA and precision
  // options leave marks in the IR.
  const std::string common = "#ifndef FROM_D\n#define FROM_D 0\n#endif\n"
                             "#if __has_include(\"from_path.h\")\n#include \"from_path.h\"\n#endif\n"
                             "#ifdef __CUDACC_RTC__\n__device__ int rtcDefined = 1;\n#endif\n"
                             "__device__ long standard = __cplusplus;\n"
                             "__device__ int fromD = FROM_D;\n"
                             "__device__ int truncated() { return 2.5; }\n"
                             "__device__ float scaled(float x) { return x * 2; }\n"
                             "extern \"C\" __global__ void k(float* y, float a, float b) {\n"
                             "  y[threadIdx.x] = scaled(a * y[threadIdx.x] + b) / a;\n"
                             "}\n";
  // Built from the real directory here, unlike the empty OptionFiles that only counts rows at
  // instantiation.
  OptionFiles files{work.string(), "-I" + work.string(), (work / "pre.h").string(),
                    "--pre-include=" + (work / "pre.h").string()};
  // The table is rebuilt in every test because its path options borrow from this test's files.
  const std::vector<OptionCase> table = documentedOptions(files);
  const OptionCase& c = table.at(GetParam());
  std::string options;
  for (const char* option : c.options) options += std::string(" ") + option;
  // Every failure in this test then names the options the row passed.
  SCOPED_TRACE("options:" + options);
  // A row's own source replaces the common one, as in the -default-device rows, whose kernel calls
  // a function with no execution-space annotation.
  RtcTwinSource program{c.source ? c.source : common, {}, {}, {}};
  // The log is streamed on failure, so the reason for a refused option shows.
  ASSERT_EQ(compile(program, c.options), NVRTC_SUCCESS) << log_;
  // The compiled IR text that the inText and notInText lists are searched in.
  std::string text = ptx();
  for (const char* part : c.inText) EXPECT_THAT(text, HasSubstr(part));
  for (const char* part : c.notInText) EXPECT_THAT(text, Not(HasSubstr(part)));
  if (c.inLog) {
    EXPECT_THAT(log_, HasSubstr(c.inLog));
  }
  if (c.notInLog) {
    EXPECT_THAT(log_, Not(HasSubstr(c.notInLog)));
  }
  // Deletes the temporary directory together with the two headers written into it.
  std::filesystem::remove_all(work);
}

// The range runs from 0 to the row count, so each parameter names exactly one row; the empty-path
// rows counted here are never compiled.
INSTANTIATE_TEST_SUITE_P(OfNvidiasRuntimeCompiler, RtcDocumentedOption,
                         ::testing::Range<size_t>(0, documentedOptions(OptionFiles{}).size()));

TEST_F(RtcCompileOptions, RefusesMalformedOptionsWithInvalidOptionAndSaysWhyInTheLog) {
  // Each case pairs one malformed option with the exact log it must produce. Most reasons come
  // from tessacc's own checks, with its "tessacc: error:" prefix and the list of accepted values.
  // -dlto=true counts as unknown because -dlto takes no value, and -modify-stack-limit's reason is
  // worded in a different style.
  const struct {
    std::vector<const char*> options;
    const char* log;
  } cases[] = {
      {{"-maxrregcount=0"}, "tessacc: error: option -maxrregcount takes a whole number from 1 to 65536, not '0'\n"},
      {{"--maxrregcount=many"},
       "tessacc: error: option --maxrregcount takes a whole number from 1 to 65536, not 'many'\n"},
      {{"-maxrregcount"}, "tessacc: error: option -maxrregcount needs a value\n"},
      {{"-ftz=1"}, "tessacc: error: option -ftz takes true or false, not '1'\n"},
      {{"-std=c++23"}, "tessacc: error: option -std takes c++03, c++11, c++14, c++17 or c++20, not 'c++23'\n"},
      {{"-Ofc=fast"}, "tessacc: error: option -Ofc takes 0, min, mid or max, not 'fast'\n"},
      {{"-jtd=102"}, "tessacc: error: option -jtd takes a whole number from 0 to 101, not '102'\n"},
      {{"-diag-error=7,x"}, "tessacc: error: option -diag-error takes whole numbers separated by commas, not '7,x'\n"},
      {{"--dopt=off"}, "tessacc: error: option --dopt takes on, not 'off'\n"},
      {{"-opt-info=loops"}, "tessacc: error: option -opt-info takes inline, not 'loops'\n"},
      {{"-rdc=yes"}, "tessacc: error: option -rdc takes true or false, not 'yes'\n"},
      {{"-device-stack-protector=on"}, "tessacc: error: option -device-stack-protector takes true or false, not 'on'\n"},
      {{"-brief-diag=1"}, "tessacc: error: option -brief-diag takes true or false, not '1'\n"},
      {{"-dlto=true"}, "tessacc: error: unknown option '-dlto=true'\n"},
      {{"-no-such-option"}, "tessacc: error: unknown option '-no-such-option'\n"},
      {{"-modify-stack-limit=no"}, "Expected true or false for flag -modify-stack-limit, not \"no\".\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options[0]);
    // A minimal kernel, so the only thing that can fail is the option.
    RtcTwinSource program{"__global__ void k() {}\n", {}, {}, {}};
    EXPECT_EQ(compile(program, c.options), NVRTC_ERROR_INVALID_OPTION);
    EXPECT_EQ(log_, c.log);
    // Each round destroys program_ before the next case compiles.
    nvrtcDestroyProgram(&program_);
  }
}

} // namespace
} // namespace quorvane::test
