// Programs compiled at run time through the installed tessacc and LLVM,
// loaded as modules and launched on the simulated GPU (QVSIM_TOPOLOGY names
// the architecture: the tests run on a wave64 and a wave32 device).
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cuda.h>
#include <nvrtc.h>
#include <quorvane/external_program_execution.h>

#include "rtc_end_to_end.h"
#include "rtc_twins.h"

namespace quorvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;


// The kernel name is extern "C", so run looks it up by its plain name. With 300 floats and run's
// default block of 64, the launch has (300 + 63) / 64 = 5 blocks, or 320 threads, and the i < n
// guard keeps the last 20 threads from writing past the buffer.
TEST_F(RtcEndToEnd, CompilesLoadsAndLaunchesAKernelFromItsCubin) {
  RtcTwinSource twin{"extern \"C\" __global__ void axpy(float* y, float a, int n) {\n"
                     "  int i = blockIdx.x * blockDim.x + threadIdx.x;\n"
                     "  if (i < n) y[i] = a * y[i] + sqrtf(float(i));\n"
                     "}\n",
                     {},
                     {},
                     {}};
  ASSERT_EQ(compile(twin, {}), NVRTC_SUCCESS) << log_;
  std::string image = cubin();
  // Each test that launches a kernel calls registerRtcTwins with the twin and the image it
  // compiled before calling run, and expects a count of 1.
  ASSERT_EQ(registerRtcTwins(twin, image, arch_), 1);
  ASSERT_EQ(cuModuleLoadData(&module_, image.data()), CUDA_SUCCESS);
  std::vector<float> data(300);
  // Element i starts as i, so the expected value is 2i + sqrt(i). For i = 4 that is 8 + 2 = 10.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i);
  float a = 2.0f;
  int n = 300;
  std::vector<float> result = run("axpy", data, {&a, &n});
  for (std::size_t i = 0; i < data.size(); ++i)
    ASSERT_FLOAT_EQ(result[i], 2.0f * static_cast<float>(i) + std::sqrt(static_cast<float>(i))) << i;
}

// With N = 64 the reduction halves s through 32, 16, 8, 4, 2 and 1, with a barrier after each
// step. partial[0] then holds the block's sum, and every thread writes it to its own element, so
// all 64 outputs of a block are equal.
TEST_F(RtcEndToEnd, RunsATemplateInstanceByItsLoweredNameWithHeadersAndSharedMemory) {
  RtcTwinSource twin{"#include \"ops/scale.h\"\n"
                     "namespace ns { __device__ int marker = 7; }\n"
                     "template <typename T, int N> __global__ void blockSum(T* data, T factor) {\n"
                     "  __shared__ T partial[N];\n"
                     "  unsigned t = threadIdx.x;\n"
                     "  partial[t] = scaled(data[blockIdx.x * N + t], factor);\n"
                     "  __syncthreads();\n"
                     "  for (unsigned s = N / 2; s > 0; s /= 2) {\n"
                     "    if (t < s) partial[t] += partial[t + s];\n"
                     "    __syncthreads();\n"
                     "  }\n"
                     "  data[blockIdx.x * N + t] = partial[0] + WIDTH;\n"
                     "}\n",
                     {{"ops/scale.h", "#pragma once\n__device__ inline float scaled(float x, float f) { return x * f; }\n"}},
                     {"&blockSum<float, 64>"},
                     {"WIDTH=1"}};
  // Name expressions have to be added before nvrtcCompileProgram for nvrtcGetLoweredName to
  // resolve them afterwards, and compile adds them in that order. -DWIDTH=1 supplies the macro the
  // kernel adds to each sum.
  ASSERT_EQ(compile(twin, {"--std=c++17", "-DWIDTH=1", "-default-device"}, {"&blockSum<float, 64>", "&ns::marker"}),
            NVRTC_SUCCESS)
      << log_;
  std::string kernel = lowered("&blockSum<float, 64>");
  // This is the mangled name that encodes the template arguments float and 64. The host launches
  // the kernel by this name, not by the expression.
  EXPECT_EQ(kernel, "_Z8blockSumIfLi64EEvPT_S0_");
  // cuModuleGetGlobal looks the namespaced variable up by this mangled name below.
  EXPECT_EQ(lowered("&ns::marker"), "_ZN2ns6markerE");
  // The PTX text is IR the module loader compiles again, to the same code.
  std::string text = ptx();
  // The PTX text has to name the entry by the same lowered name the host launches.
  EXPECT_THAT(text, HasSubstr(";.entry _Z8blockSumIfLi64EEvPT_S0_(.param .b8 p)"));
  ASSERT_EQ(registerRtcTwins(twin, cubin(), arch_), 1);
  // The twin is registered with the CUBIN, but the module is loaded from the PTX text, so the
  // kernel that runs comes through the loader's second compile.
  ASSERT_EQ(cuModuleLoadData(&module_, text.data()), CUDA_SUCCESS);
  CUdeviceptr marker = 0;
  size_t bytes = 0;
  // bytes receives the variable's size, which is checked against sizeof(int), and the copy shows
  // that the initializer 7 reached the loaded module.
  ASSERT_EQ(cuModuleGetGlobal(&marker, &bytes, module_, "_ZN2ns6markerE"), CUDA_SUCCESS);
  int value = 0;
  ASSERT_EQ(cuMemcpyDtoH(&value, marker, sizeof value), CUDA_SUCCESS);
  EXPECT_EQ(bytes, sizeof(int));
  EXPECT_EQ(value, 7);

  std::vector<float> data(256, 1.0f);
  // The fill value of 1.0f is overwritten. 256 elements make 4 blocks of 64, and i % 64 gives each
  // block the values 0 through 63, so every block yields the same result.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i % 64);
  float factor = 0.5f;
  std::vector<float> result = run(kernel, data, {&factor});
  // Each block of 64 sums 0.5 * (0 + ... + 63) = 1008, plus WIDTH.
  for (float x : result) ASSERT_FLOAT_EQ(x, 1009.0f);
}

// A failed compile leaves the diagnostics in log_. A missing include is reported twice: once in
// the position form and once as a line in the parenthesized form.
TEST_F(RtcEndToEnd, ReportsCompileErrorsAndMissingIncludesInTheLog) {
  RtcTwinSource broken{"__global__ void k(int* p) {\n  *p = undeclared;\n}\n", {}, {}, {}};
  EXPECT_EQ(compile(broken, {}), NVRTC_ERROR_COMPILATION);
  EXPECT_THAT(log_, HasSubstr("main.cu:2:8: error: use of undeclared identifier 'undeclared'"));
  // compile creates a fresh program into program_, so the earlier one has to be destroyed first.
  // TearDown destroys only the last one.
  nvrtcDestroyProgram(&program_);
  RtcTwinSource missing{"#include <cstdint>\n#include \"absent.h\"\n", {}, {}, {}};
  EXPECT_EQ(compile(missing, {}), NVRTC_ERROR_COMPILATION);
  EXPECT_THAT(log_, HasSubstr("main.cu:2:10: fatal error: 'absent.h' file not found"));
  EXPECT_THAT(log_, HasSubstr("\nmain.cu(2): catastrophic error: cannot open source file \"absent.h\"\n"));
}

// Both statics are only read by the kernel, yet both must remain in the module. The host reaches
// them by their plain names, while twin.variables keys them by their internal-linkage mangled
// names.
TEST_F(RtcEndToEnd, StaticDeviceVariablesAreKeptAndTheHostWritesThemByName) {
  RtcTwinSource twin{"static __constant__ float table[4] = {1, 2, 3, 4};\n"
                     "static __device__ float factor = 1;\n"
                     "extern \"C\" __global__ void lookUp(float* y, int n) {\n"
                     "  int i = blockIdx.x * blockDim.x + threadIdx.x;\n"
                     "  if (i < n) y[i] = table[i & 3] * factor;\n"
                     "}\n",
                     {},
                     {},
                     {}};
  ASSERT_EQ(compile(twin, {}, {"&table"}), NVRTC_SUCCESS) << log_;
  // A static variable lowers to its plain name, with no mangling.
  EXPECT_EQ(lowered("&table"), "table");
  std::string image = cubin();
  ASSERT_EQ(cuModuleLoadData(&module_, image.data()), CUDA_SUCCESS);
  CUdeviceptr table = 0, factor = 0;
  size_t tableBytes = 0, factorBytes = 0;
  ASSERT_EQ(cuModuleGetGlobal(&table, &tableBytes, module_, "table"), CUDA_SUCCESS);
  ASSERT_EQ(cuModuleGetGlobal(&factor, &factorBytes, module_, "factor"), CUDA_SUCCESS);
  // Four floats make 16 bytes, so the constant table keeps its full declared size.
  EXPECT_EQ(tableBytes, 4 * sizeof(float));
  EXPECT_EQ(factorBytes, sizeof(float));
  float initial[4] = {};
  ASSERT_EQ(cuMemcpyDtoH(initial, table, sizeof initial), CUDA_SUCCESS);
  EXPECT_THAT(initial, ::testing::ElementsAre(1, 2, 3, 4));
  const float values[4] = {10, 20, 30, 40};
  const float three = 3;
  // These host writes replace both initializers before the launch. The results must therefore be
  // values[i & 3] * 3, which repeats 30, 60, 90 and 120.
  ASSERT_EQ(cuMemcpyHtoD(table, values, sizeof values), CUDA_SUCCESS);
  ASSERT_EQ(cuMemcpyHtoD(factor, &three, sizeof three), CUDA_SUCCESS);
  // The twin's variables pair each mangled name with the device address found above. They are set
  // after the writes and before registration.
  twin.variables = {{"_ZL5table", table}, {"_ZL6factor", factor}};
  ASSERT_EQ(registerRtcTwins(twin, image, arch_), 1);
  int n = 100;
  // 100 floats run as 2 blocks, or 128 threads. The guard stops the last 28 threads.
  std::vector<float> result = run("lookUp", std::vector<float>(100), {&n});
  for (std::size_t i = 0; i < result.size(); ++i) ASSERT_EQ(result[i], values[i & 3] * three) << i;
}

// assert compiles without an #include of <cassert>. The message string appearing in the PTX is
// what shows the check was compiled in.
TEST_F(RtcEndToEnd, AssertNeedsNoInclude) {
  RtcTwinSource twin{"extern \"C\" __global__ void doubled(float* y, int n) {\n"
                     "  int i = blockIdx.x * blockDim.x + threadIdx.x;\n"
                     "  assert(n > 0 && \"n is positive\");\n"
                     "  if (i < n) y[i] = 2 * y[i];\n"
                     "}\n",
                     {},
                     {},
                     {}};
  ASSERT_EQ(compile(twin, {}), NVRTC_SUCCESS) << log_;
  EXPECT_THAT(ptx(), HasSubstr("n is positive"));
  std::string image = cubin();
  ASSERT_EQ(registerRtcTwins(twin, image, arch_), 1);
  ASSERT_EQ(cuModuleLoadData(&module_, image.data()), CUDA_SUCCESS);
  int n = 70;
  // n = 70 satisfies the assertion, and 70 elements of 1.5 each double to 3.0 across 2 blocks.
  std::vector<float> result = run("doubled", std::vector<float>(70, 1.5f), {&n});
  for (float x : result) ASSERT_EQ(x, 3.0f);
  // NDEBUG takes the checks away, as with the header.
  nvrtcDestroyProgram(&program_);
  // The same twin is compiled again with only NDEBUG added, so the message's absence can come only
  // from that macro.
  ASSERT_EQ(compile(twin, {"-DNDEBUG"}), NVRTC_SUCCESS) << log_;
  EXPECT_THAT(ptx(), Not(HasSubstr("n is positive")));
}

TEST_F(RtcEndToEnd, FindsEveryHeaderByTheNameItWasGiven) {
  const struct {
    const char* name;
    std::map<std::string, std::string> headers;
    const char* include;
  } cases[] = {
      {"plain", {{"plain.h", "#define FOUND 1\n"}}, "plain.h"},
      {"nested directory, including its neighbour",
       {{"dir/sub/nested.h", "#include \"../sibling.h\"\n"}, {"dir/sibling.h", "#define FOUND 2\n"}},
       "dir/sub/nested.h"},
      {"absolute", {{"/abs/absolute.h", "#define FOUND 3\n"}}, "/abs/absolute.h"},
      {"climbing", {{"../up.h", "#define FOUND 4\n"}, {"a.h", "#define OTHER 1\n"}}, "../up.h"},
      {"dot step", {{"./dot.h", "#define FOUND 5\n"}}, "./dot.h"},
      {"spaces", {{"with space/a b.h", "#define FOUND 6\n"}}, "with space/a b.h"},
      {"one file by two names", {{"./twice.h", "#define FOUND 7\n"}, {"twice.h", "#define FOUND 7\n"}}, "twice.h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each program fails with #error unless the header it includes, or one that header includes,
    // defines FOUND. In the nested case, ../sibling.h seen from dir/sub has to resolve to
    // dir/sibling.h, against the including header's own directory.
    RtcTwinSource program{std::string("#include \"") + c.include +
                              "\"\n#ifndef FOUND\n#error the header was not found\n#endif\n"
                              "__global__ void k(int* p) { *p = FOUND; }\n",
                          c.headers,
                          {},
                          {}};
    EXPECT_EQ(compile(program, {}), NVRTC_SUCCESS) << log_;
    // Each case needs a fresh program, because compile creates one into program_.
    nvrtcDestroyProgram(&program_);
  }
  // The "twice" case above gives ./twice.h and twice.h the same text and compiles. These two names
  // carry different texts, A and B, and must fail.
  RtcTwinSource clash{"#include \"two.h\"\n", {{"./two.h", "A"}, {"two.h", "B"}}, {}, {}};
  EXPECT_EQ(compile(clash, {}), NVRTC_ERROR_COMPILATION);
  // The log can be compared whole because compile drops the terminating NUL of the log buffer.
  EXPECT_EQ(log_, "error: header \"two.h\" cannot be mounted at its include name: header \"./two.h\" names the "
                  "same file\n");
}

TEST_F(RtcEndToEnd, ProgramNamesOfAnyCharactersNameTheSourceInTheLog) {
  // The names hold a newline, a tab, quotes, a backslash and bytes outside ASCII. Each must appear
  // verbatim before ":2:8" in the log.
  for (const char* name : {"new\nline.cu", "tab\tbed.cu", "say \"hi\".cu", "back\\slash.cu", "caf\xc3\xa9.cu"}) {
    SCOPED_TRACE(name);
    RtcTwinSource broken{"__global__ void k(int* p) {\n  *p = undeclared;\n}\n", {}, {}, {}};
    ASSERT_EQ(nvrtcCreateProgram(&program_, broken.source.c_str(), name, 0, nullptr, nullptr), NVRTC_SUCCESS);
    EXPECT_EQ(nvrtcCompileProgram(program_, 0, nullptr), NVRTC_ERROR_COMPILATION);
    size_t size = 0;
    ASSERT_EQ(nvrtcGetProgramLogSize(program_, &size), NVRTC_SUCCESS);
    std::string log(size, '\0');
    ASSERT_EQ(nvrtcGetProgramLog(program_, log.data()), NVRTC_SUCCESS);
    EXPECT_THAT(log, HasSubstr(std::string(name) + ":2:8: error: use of undeclared identifier 'undeclared'"));
    nvrtcDestroyProgram(&program_);
    // A valid program under the same name must compile, so the name alone causes no failure.
    RtcTwinSource valid{"__global__ void k(int* p) { *p = 1; }\n", {}, {}, {}};
    ASSERT_EQ(nvrtcCreateProgram(&program_, valid.source.c_str(), name, 0, nullptr, nullptr), NVRTC_SUCCESS);
    EXPECT_EQ(nvrtcCompileProgram(program_, 0, nullptr), NVRTC_SUCCESS);
    nvrtcDestroyProgram(&program_);
  }
}

TEST_F(RtcEndToEnd, SupportedArchitecturesAreTheInstalledOnes) {
  int count = 0;
  ASSERT_EQ(nvrtcGetNumSupportedArchs(&count), NVRTC_SUCCESS);
  // Requiring more than one architecture rules out a list that holds only a single default.
  EXPECT_GT(count, 1);
}

/// Every output of a compile, as its getter gives it.
struct CompileOutputs {
  std::string cubin;
  std::string ptx;
  std::string ltoIr;
};

/// Where two outputs part: the first differing byte, or the sizes.
std::string difference(const std::string& first, const std::string& second) {
  // at stops at the first unequal byte or at the end of the shorter output. For "abc" and "abd" it
  // stops at 2 and returns "differ from byte 2". For "ab" and "abc" it also stops at 2, but the
  // first output is exhausted, so the sizes are reported: "have 2 and 3 bytes".
  std::size_t at = 0;
  while (at < first.size() && at < second.size() && first[at] == second[at]) ++at;
  if (at < first.size() && at < second.size()) return "differ from byte " + std::to_string(at);
  return first.size() == second.size() ? "are equal"
                                       : "have " + std::to_string(first.size()) + " and " +
                                             std::to_string(second.size()) + " bytes";
}

/// The unit id a PTX text names (its __hip_cuid_ variable); empty without.
std::string unitIdIn(const std::string& ptx) {
  // The search includes the leading @ so that only the symbol reference matches.
  constexpr std::string_view marker = "@__hip_cuid_";
  std::size_t at = ptx.find(marker);
  if (at == std::string::npos) return {};
  at += marker.size();
  // The id runs to the next space. For "@__hip_cuid_abc = ..." it is "abc". If no space follows,
  // find returns npos and substr takes the rest of the text.
  return ptx.substr(at, ptx.find(' ', at) - at);
}

/// A kernel that reads a function from a header of the program.
const RtcTwinSource scaledProgram{"#include \"ops/factor.h\"\n"
                                  "extern \"C\" __global__ void scaled(float* y, int n) {\n"
                                  "  int i = blockIdx.x * blockDim.x + threadIdx.x;\n"
                                  "  if (i < n) y[i] = factor() * y[i];\n"
                                  "}\n",
                                  {{"ops/factor.h", "#pragma once\n__device__ inline float factor() { return 3; }\n"}},
                                  {},
                                  {}};

// Caches keyed by the outputs' content hit only when the same input gives
// the same bytes: nothing may come from chance or from the paths of the
// temporary files the headers and the source pass through.
TEST_F(RtcEndToEnd, CompilingTheSameProgramAgainGivesTheSameBytes) {
  // A static device counter updated with atomicAdd means the repeated compiles also carry a kept
  // static and an atomic.
  const RtcTwinSource withoutHeaders{"static __device__ int calls;\n"
                                     "extern \"C\" __global__ void counted(float* y) {\n"
                                     "  atomicAdd(&calls, 1);\n"
                                     "  y[threadIdx.x] += 1;\n"
                                     "}\n",
                                     {},
                                     {},
                                     {}};
  const struct {
    const char* name;
    const RtcTwinSource& program;
    std::vector<const char*> options;
  } cases[] = {
      {"whole program", withoutHeaders, {}},
      {"relocatable", withoutHeaders, {"-rdc=true"}},
      {"for link-time optimization", withoutHeaders, {"-dlto"}},
      {"with debug information", withoutHeaders, {"-G"}},
      {"with a header and debug information", scaledProgram, {"-G"}},
      {"with a header", scaledProgram, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CompileOutputs outputs[2];
    // Each case compiles twice. The program is destroyed before each compile because compile
    // creates a new one, and the second stays in program_ until the next case destroys it.
    for (CompileOutputs& output : outputs) {
      nvrtcDestroyProgram(&program_);
      ASSERT_EQ(compile(c.program, c.options), NVRTC_SUCCESS) << log_;
      output = {cubin(), ptx(), ltoIr()};
    }
    // The outputs are compared through EXPECT_TRUE, so a failure prints only where they part, by
    // way of difference, rather than both binaries.
    EXPECT_TRUE(outputs[0].cubin == outputs[1].cubin) << "the CUBINs " << difference(outputs[0].cubin, outputs[1].cubin);
    EXPECT_TRUE(outputs[0].ptx == outputs[1].ptx) << "the PTX texts " << difference(outputs[0].ptx, outputs[1].ptx);
    EXPECT_TRUE(outputs[0].ltoIr == outputs[1].ltoIr)
        << "the LTO IRs " << difference(outputs[0].ltoIr, outputs[1].ltoIr);
  }
  // The code of the repeated compile runs.
  std::string image = cubin();
  ASSERT_EQ(registerRtcTwins(scaledProgram, image, arch_), 1);
  ASSERT_EQ(cuModuleLoadData(&module_, image.data()), CUDA_SUCCESS);
  int n = 90;
  std::vector<float> result = run("scaled", std::vector<float>(90, 2.0f), {&n});
  for (float x : result) ASSERT_EQ(x, 6.0f);
}

// Units that differ may be linked together, so their ids must differ: the
// id follows every input of the compile.
TEST_F(RtcEndToEnd, ProgramsThatDifferInAnyInputGetDifferentUnitIds) {
  ASSERT_EQ(compile(scaledProgram, {"-rdc=true"}), NVRTC_SUCCESS) << log_;
  const std::string base = unitIdIn(ptx());
  // Without a base id, the inequality checks below would prove nothing.
  ASSERT_FALSE(base.empty());
  // Each copy changes exactly one input of the base compile.
  RtcTwinSource otherSource = scaledProgram;
  otherSource.source += "// another line\n";
  RtcTwinSource otherHeader = scaledProgram;
  // The program has only the one header, ops/factor.h, so begin() is that header.
  otherHeader.headers.begin()->second += "// another line\n";
  RtcTwinSource otherHeaderName = scaledProgram;
  // The added header is empty and nothing includes it, so only its name joins the inputs.
  otherHeaderName.headers["unused.h"] = "";
  const struct {
    const char* name;
    const RtcTwinSource& program;
    std::vector<const char*> options;
    const char* programName;
  } cases[] = {
      {"the source", otherSource, {"-rdc=true"}, "main.cu"},
      {"a header's text", otherHeader, {"-rdc=true"}, "main.cu"},
      {"another header given", otherHeaderName, {"-rdc=true"}, "main.cu"},
      {"an option", scaledProgram, {"-rdc=true", "-DUNUSED=1"}, "main.cu"},
      {"the program's name", scaledProgram, {"-rdc=true"}, "other.cu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nvrtcDestroyProgram(&program_);
    // Every case keeps -rdc=true, as the base did, so each differs from the base in just the one
    // input its name gives.
    ASSERT_EQ(compile(c.program, c.options, {}, c.programName), NVRTC_SUCCESS) << log_;
    std::string id = unitIdIn(ptx());
    EXPECT_FALSE(id.empty());
    EXPECT_NE(id, base);
  }
}

} // namespace
} // namespace quorvane::test

namespace quorvane::test {
namespace {

/// The installation the tests run against: the first on the library path.
std::filesystem::path installationPrefix() {
  // The first entry of the library path, followed by "..". For example, "/p/lib:/q" becomes
  // /p/lib/.., which weakly_canonical resolves to /p.
  std::string path = std::getenv("LD_LIBRARY_PATH");
  return std::filesystem::weakly_canonical(std::filesystem::path(path.substr(0, path.find(':'))) / "..");
}

/// Runs the installed tessacc (beside the toolchain's other tools).
ExternalProgramExecution runTessacc(std::vector<const char*> arguments, std::string_view input = {}) {
  std::string tessacc = (installationPrefix() / "llvm/bin/tessacc").string();
  // The tool's path is prepended as the first argument. Its c_str stays valid because the
  // execution is constructed, and its results are filled in, before tessacc goes out of scope.
  arguments.insert(arguments.begin(), tessacc.c_str());
  // The input view is passed as the program's standard input, as bytes.
  return ExternalProgramExecution(arguments, {reinterpret_cast<const std::byte*>(input.data()), input.size()});
}

std::string textOf(const std::vector<std::byte>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

/// IR without the unit id, which derives from the command line.
std::string withoutUnitId(const std::string& ir) {
  std::string kept;
  std::istringstream lines(ir);
  // Lines naming __hip_cuid_ and the ModuleID line are dropped, so outputs of different command
  // lines can be compared.
  for (std::string line; std::getline(lines, line);)
    if (line.find("__hip_cuid_") == std::string::npos && !line.starts_with("; ModuleID")) kept += line + "\n";
  return kept;
}

/// The arguments the runtime-compilation library gives tessacc for a
/// compile without options of its own, writing textual IR.
std::vector<const char*> libraryArguments(const std::string& overlay, const std::string& cudaPath) {
  // The returned pointers point into overlay and cudaPath, so both strings must outlive the
  // vector. The source is read from "-" (standard input), and the IR is written to "-" (standard
  // output). The -I directory is the virtual one that overlay mounts under. --prelude-report makes
  // tessacc write to standard error the line the tests compare.
  return {"-x", "cu", "--cuda-device-only", "-o", "-", "-emit-llvm", "-S", "-", "-ivfsoverlay", overlay.c_str(),
          "-Xclang", "-main-file-name", "-Xclang", "main.cu", "-I", "/__quorvane_nvrtc_relative_includes__/",
          "-D__CUDACC_RTC__=1", "-D__CUDACC_RTC_INT128__=1", "-arch", "gfx90a", "-O3", "-flto", "-U__NVCC__",
          "-fcuda-rdv", cudaPath.c_str(), "--prelude-report"};
}

// The source calls sqrtf and printf without any include, so it compiles only with what the prelude
// provides. The #line directive names it main.cu.
constexpr std::string_view preludeSource = "#line 1 \"main.cu\"\n"
                                           "extern \"C\" __global__ void k(float* y) {\n"
                                           "  y[threadIdx.x] = sqrtf(y[threadIdx.x]);\n"
                                           "  printf(\"%f %d\\n\", y[0], (int)threadIdx.x);\n"
                                           "}\n";

class TessaccPrelude : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-tessacc-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, which is why the string's own buffer is
    // passed. A null result means no directory was created.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    work_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing in TearDown.
    std::filesystem::remove_all(work_, ignored);
  }
  /// An overlay file mounting `names` (relative to the include directory).
  std::string overlay(const std::vector<std::string>& names) {
    // An overlay with no names still needs a roots entry, here an empty list.
    std::string text = "version: 0\nroots:";
    if (names.empty()) text += " []\n";
    else text += "\n  - name: \"/\"\n    type: directory\n    contents:\n";
    for (const std::string& name : names) {
      // Every mounted name points at the same mounted.h, which is rewritten with the same text for
      // each name.
      std::ofstream(work_ / "mounted.h") << "#define MOUNTED 1\n";
      // Names are mounted under the same virtual directory that libraryArguments passes as -I.
      text += "      - name: \"__quorvane_nvrtc_relative_includes__/" + name +
              "\"\n        type: file\n        external-contents: \"" + (work_ / "mounted.h").string() + "\"\n";
    }
    // The counter gives each call a new file, so an earlier overlay is never overwritten.
    std::string file = (work_ / ("overlay" + std::to_string(overlays_++) + ".yaml")).string();
    std::ofstream(file) << text;
    return file;
  }
  /// A directory of the work folder holding `headers` (relative to it),
  /// each the header of that name further along the search path and a
  /// device variable that shows where it was read.
  std::string includeDirectory(const std::string& name, const std::vector<std::string>& headers) {
    std::filesystem::path directory = work_ / name;
    for (const std::string& header : headers) {
      std::filesystem::create_directories((directory / header).parent_path());
      // #include_next forwards to the real header further along the search path, so a compile that
      // reads this copy still works. The device variable it adds shows up in the IR as
      // @read_from_include_directory.
      std::ofstream(directory / header) << "#include_next <" << header << ">\n"
                                        << "__device__ int read_from_include_directory;\n";
    }
    return directory.string();
  }
  std::filesystem::path work_;
  int overlays_ = 0;
};

TEST_F(TessaccPrelude, IsUsedOnlyWhereItStandsForTheHeaders) {
  std::string cudaPath = "--cuda-path=" + installationPrefix().string();
  // Include directories of the program's own headers, and ones holding a
  // header by a name the prelude's includes (or its probes) find: a system
  // header, one of the installation's by its path, a probed one.
  std::string own = includeDirectory("own", {"helper_cuda.h", "common/helper_math.h", "mine/assert.h"});
  std::string includePath = "--include-path=" + own;
  std::string system = includeDirectory("system", {"assert.h"});
  std::string installed = includeDirectory("installed", {"qvcc/cuda_device.h"});
  std::string probed = includeDirectory("probed", {"tbb/tbb.h"});
  const struct {
    const char* name;
    std::vector<std::string> mounted;
    std::vector<const char*> extra;
    std::string report;
    /// The compile reads a header of the include directories in place of
    /// one the prelude includes, as it must.
    bool readsTheirHeader = false;
  } cases[] = {
      {"no options of its own", {}, {}, "tessacc: precompiled prelude used\n"},
      {"headers of other names", {"mine.h", "sub/other.h"}, {}, "tessacc: precompiled prelude used\n"},
      {"the default standard given", {}, {"-std=c++17"}, "tessacc: precompiled prelude used\n"},
      {"an include directory of other names", {}, {"-I", own.c_str()}, "tessacc: precompiled prelude used\n"},
      {"an include path, joined", {}, {includePath.c_str()}, "tessacc: precompiled prelude used\n"},
      {"a macro", {}, {"-DX=1"}, "tessacc: precompiled prelude not used: it was built for other options\n"},
      {"an include directory and a macro", {}, {"-I", own.c_str(), "-DX=1"},
       "tessacc: precompiled prelude not used: it was built for other options\n"},
      {"an include directory holding a system header it includes", {}, {"-I", own.c_str(), "-I", system.c_str()},
       "tessacc: precompiled prelude not used: the header " + system + "/assert.h could stand for one it includes\n",
       true},
      {"an include directory holding one of the installation's headers", {}, {"-I", installed.c_str()},
       "tessacc: precompiled prelude not used: the header " + installed +
           "/qvcc/cuda_device.h could stand for one it includes\n",
       true},
      {"an include directory holding a header it asks about", {}, {"-I", probed.c_str()},
       "tessacc: precompiled prelude not used: the header " + probed + "/tbb/tbb.h could stand for one it includes\n"},
      {"another standard", {}, {"-std=c++20"}, "tessacc: precompiled prelude not used: it was built for other options\n"},
      // By name alone: a directory of the include path could hold it.
      {"a header named like one it includes", {"mine/vector_types.h"}, {},
       "tessacc: precompiled prelude not used: the program's header vector_types.h could stand for one it includes\n"},
      {"a header named like one it asks about", {"tbb/tbb.h"}, {},
       "tessacc: precompiled prelude not used: the program's header tbb.h could stand for one it includes\n"},
  };
  // The reference is the first case's IR, which has no options and uses the prelude.
  std::string reference;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string overlayFile = overlay(c.mounted);
    std::vector<const char*> arguments = libraryArguments(overlayFile, cudaPath);
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    ExternalProgramExecution run = runTessacc(arguments, preludeSource);
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(run.standardError, c.report);
    // The precompiled prelude changes nothing of what is compiled: the
    // program includes nothing, so neither do its include directories.
    if (reference.empty()) reference = withoutUnitId(textOf(run.standardOutput));
    // Only compiles that used the prelude are compared with the reference. Those that read a
    // header of their own add the marker variable.
    if (c.report == "tessacc: precompiled prelude used\n") {
      EXPECT_EQ(withoutUnitId(textOf(run.standardOutput)), reference);
    }
    // Only the system and installed directories are actually read. The probed tbb/tbb.h turns the
    // prelude away, but it is never included.
    EXPECT_EQ(textOf(run.standardOutput).find("@read_from_include_directory") != std::string::npos,
              c.readsTheirHeader);
  }
}

TEST_F(TessaccPrelude, AHeaderChangedSinceItWasPrecompiledIsParsedAgain) {
  // An installation of its own: the headers copied, tessacc's own tools.
  std::filesystem::path prefix = work_ / "prefix";
  std::filesystem::create_directories(prefix);
  std::filesystem::copy(installationPrefix() / "include", prefix / "include", std::filesystem::copy_options::recursive);
  std::string cudaPath = "--cuda-path=" + prefix.string();
  // Precompiling against the private prefix writes the prelude for gfx90a under that prefix's
  // lib/tessacc directory, as the next check requires.
  ExternalProgramExecution precompile = runTessacc({"--precompile-prelude", cudaPath.c_str(), "gfx90a"});
  ASSERT_EQ(precompile.exitStatus, 0) << precompile.standardError;
  ASSERT_TRUE(std::filesystem::exists(prefix / "lib/tessacc/prelude-gfx90a.pch"));
  std::string none = overlay({});
  ExternalProgramExecution fresh = runTessacc(libraryArguments(none, cudaPath), preludeSource);
  ASSERT_EQ(fresh.exitStatus, 0) << fresh.standardError;
  EXPECT_EQ(fresh.standardError, "tessacc: precompiled prelude used\n");

  // Appending to a header in the copy makes it differ from what was precompiled, without changing
  // what preludeSource uses.
  std::ofstream(prefix / "include/qvcc/device_trap.h", std::ios::app) << "#define CHANGED_SINCE 1\n";
  ExternalProgramExecution stale = runTessacc(libraryArguments(none, cudaPath), preludeSource);
  ASSERT_EQ(stale.exitStatus, 0) << stale.standardError;
  // The report shows the prelude being taken up and then refused. The compile falls back to
  // parsing the headers.
  EXPECT_EQ(stale.standardError,
            "tessacc: precompiled prelude used\ntessacc: precompiled prelude refused, compiling without it\n");
  // The fallback output must match the fresh compile byte for byte.
  EXPECT_EQ(textOf(stale.standardOutput), textOf(fresh.standardOutput));
}

TEST(Tessacc, RefusesWhatItDoesNotKnowWithAClearMessage) {
  const struct {
    std::vector<const char*> arguments;
    const char* message;
  } cases[] = {
      {{"-arch", "gfx90a", "-bogus", "-"}, "tessacc: error: unknown option '-bogus'\n"},
      {{"-"}, "tessacc: error: no architecture: give -arch gfxNNN\n"},
      {{"-arch", "sm_86", "-"}, "tessacc: error: 'sm_86' is no AMDGPU architecture (gfxNNN)\n"},
      {{"-arch", "gfx90a", "--std=c++23", "-"},
       "tessacc: error: option --std takes c++03, c++11, c++14, c++17 or c++20, not 'c++23'\n"},
      {{"-arch", "gfx90a", "-D=", "-"}, "tessacc: error: option -D needs a value\n"},
      {{"-arch", "gfx90a", "-", "-I"}, "tessacc: error: option -I needs a value\n"},
      {{"-arch", "gfx90a", "-Xclang", "-fsyntax-only", "-"},
       "tessacc: error: -Xclang takes only -main-file-name, as -Xclang -main-file-name -Xclang NAME\n"},
      {{"-arch", "gfx90a", "-ftz=maybe", "-"}, "tessacc: error: option -ftz takes true or false, not 'maybe'\n"},
  };
  for (const auto& c : cases) {
    // No input is given, so every run must stop at its command line.
    ExternalProgramExecution run = runTessacc(c.arguments);
    // The status of a refused command line, which the library reports as an
    // invalid option.
    EXPECT_EQ(run.exitStatus, 2) << c.message;
    EXPECT_EQ(run.standardError, c.message);
    // A refused command line must also write nothing to standard output.
    EXPECT_TRUE(run.standardOutput.empty());
  }
}

TEST(Tessacc, WritesBitcodeOrTextWithKernelInformation) {
  const char* source = "struct S { double d; char c; };\n"
                       "__global__ void __launch_bounds__(256) k(char c, S s, int* p) { *p = c + int(s.d); }\n";
  // -S writes textual IR, and -o - sends it to standard output.
  ExternalProgramExecution text = runTessacc({"-arch", "gfx1100", "-S", "-o", "-", "-"}, source);
  ASSERT_EQ(text.exitStatus, 0) << text.standardError;
  std::string ir(reinterpret_cast<const char*>(text.standardOutput.data()), text.standardOutput.size());
  // The arguments as the kernel argument segment holds them, and the bound.
  EXPECT_THAT(ir, HasSubstr("@_Z1kc1SPi.ki = protected addrspace(1) constant <{ i64, i32, [6 x i32] }> <{ i64 256, "
                            "i32 3, [6 x i32] [i32 0, i32 1, i32 8, i32 16, i32 24, i32 8] }>, section \".AMDGPU.kinfo\""));
  // Without -S, and without -o, the output is bitcode on standard output.
  ExternalProgramExecution bitcode = runTessacc({"-arch", "gfx1100", "-"}, source);
  ASSERT_EQ(bitcode.exitStatus, 0) << bitcode.standardError;
  ASSERT_GE(bitcode.standardOutput.size(), 4u);
  // The first four bytes must be the bitcode signature.
  EXPECT_EQ(std::memcmp(bitcode.standardOutput.data(), "BC\xc0\xde", 4), 0);
}

} // namespace
} // namespace quorvane::test
