// Wall time of nvrtcCompileProgram for a small kernel and of each of its
// stages (the compiler driver, llvm-dis, code generation through opt and
// llc), each as a multiple of one direct clang-22 device compile of the
// same source with the same device headers, measured first in the same run
// ("vsDirectCompile"). The driver and the whole compile are also measured
// with a macro of their own, which keeps the precompiled device headers out
// and parses them as a compile without them would.
//
// The program compiles through the installation of the build tree that
// building it lays out (CMakeLists.txt), and runs itself again under that
// installation's libraries when the loader took others: the toolchain
// nvrtcCompileProgram uses is that of the loaded libquorvane. Any error
// ends the run with a non-zero status.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <nvrtc.h>
#include <quorvane/external_program_execution.h>
#include <quorvane/library_context.h>
#include <quorvane/toolchain.h>

#include "run_benchmarks.h"
#include "same_run_baseline.h"
#include "tessacc/driver_interface.h"

#ifndef QUORVANE_RTC_BENCH_INSTALLATION
#error "QUORVANE_RTC_BENCH_INSTALLATION names the installation the benchmark compiles through"
#endif

namespace {

namespace fs = std::filesystem;
using quorvane::ExternalProgramExecution;
using quorvane::bench::SameRunBaseline;

constexpr const char* arch = "gfx90a";
constexpr const char* kernelSource =
    "extern \"C\" __global__ void axpy(float* y, const float* x, float a, int n) {\n"
    "  int i = blockIdx.x * blockDim.x + threadIdx.x;\n"
    "  if (i < n) y[i] = a * x[i] + y[i];\n"
    "}\n";
/// A macro of the program's own: the compile cannot take the precompiled
/// device headers.
constexpr const char* ownMacro = "-DBENCH_OWN_MACRO=1";

std::span<const std::byte> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

/// The installation's toolchain, or null (the benchmark then says why).
const quorvane::Toolchain* toolchain(benchmark::State& state) {
  try {
    return &quorvane::LibraryContext::get(true)->getToolchain();
  } catch (const std::exception& error) {
    state.SkipWithError((std::string("no installation: ") + error.what()).c_str());
    return nullptr;
  }
}

/// Runs `arguments` on `input`; false (with the benchmark failed) when the
/// tool fails or writes nothing.
bool runTool(benchmark::State& state, const std::vector<std::string>& arguments, std::span<const std::byte> input,
             std::vector<std::byte>* output = nullptr) {
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  ExternalProgramExecution run(pointers, input);
  if (run.exitStatus != 0 || run.standardOutput.empty()) {
    state.SkipWithError((arguments[0] + " failed: " + run.standardError).c_str());
    return false;
  }
  if (output) *output = std::move(run.standardOutput);
  return true;
}

/// What tessacc runs, compiled straight through the back end (to its
/// assembly: the code object would also need the linker, which the
/// runtime's tools run without).
std::vector<std::string> directCompile(const quorvane::Toolchain& tools) {
  std::string include = (tools.installPrefix / "include").string();
  return {(tools.compiler.parent_path() / "clang").string(), "-x", "hip", "--cuda-device-only",
          std::string("--offload-arch=") + arch, "-nogpuinc", "-nogpulib", "-fdeclspec", "-fno-math-errno",
          "-std=c++17", "-O3", "-isystem", include, "-DQVCC_DEVICE", "-include", "tessacc/prelude.h",
          "-D__CUDA_ARCH__=9001000", "-S", "-o", "-", "-"};
}

/// The overlay of a program without headers, as the library writes it.
const std::string& emptyOverlay() {
  static const std::string path = [] {
    std::string file = (fs::temp_directory_path() / ("rtc_compile_bench-" + std::to_string(getpid()) + ".yaml")).string();
    std::ofstream(file) << "version: 0\nroots: []\n";
    return file;
  }();
  return path;
}

/// The driver's command line as the library gives it for a compile without
/// options, and with `extra` options after it.
std::vector<std::string> driverCompile(const quorvane::Toolchain& tools, std::vector<std::string> extra = {}) {
  std::vector<std::string> arguments = {tools.compiler.string(), "-x", "cu", "--cuda-device-only", "-o", "-",
                                        "-emit-llvm", "-c", "-", "-ivfsoverlay", emptyOverlay(), "-Xclang",
                                        "-main-file-name", "-Xclang", "axpy.cu", "-I",
                                        "/__quorvane_nvrtc_relative_includes__/",
                                        tessacc::runtimeCompilationMacros[0], tessacc::runtimeCompilationMacros[1],
                                        "-arch", arch, "-O3", "-flto", tessacc::runtimeCompilationMacros[2],
                                        "-fcuda-rdv", "--cuda-path=" + tools.installPrefix.string()};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return arguments;
}

double secondsOf(const std::chrono::steady_clock::duration& duration) {
  return std::chrono::duration<double>(duration).count();
}

/// Times `body` per iteration and reports it against the direct compile.
template <typename Body> void timeStage(benchmark::State& state, Body&& body) {
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!body()) return;
    total += std::chrono::steady_clock::now() - start;
  }
  double perIteration = secondsOf(total) / static_cast<double>(state.iterations());
  state.counters["seconds"] = perIteration;
  state.counters["vsDirectCompile"] = SameRunBaseline::ratio("direct", perIteration);
}

void BM_DirectDeviceCompile(benchmark::State& state) {
  const quorvane::Toolchain* tools = toolchain(state);
  if (!tools) return;
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!runTool(state, directCompile(*tools), bytesOf(kernelSource))) return;
    total += std::chrono::steady_clock::now() - start;
  }
  double perIteration = secondsOf(total) / static_cast<double>(state.iterations());
  SameRunBaseline::record("direct", perIteration);
  state.counters["seconds"] = perIteration;
}

void BM_DriverStage(benchmark::State& state) {
  const quorvane::Toolchain* tools = toolchain(state);
  if (!tools) return;
  timeStage(state, [&] { return runTool(state, driverCompile(*tools), bytesOf(kernelSource)); });
}

void BM_DriverStageParsingTheHeaders(benchmark::State& state) {
  const quorvane::Toolchain* tools = toolchain(state);
  if (!tools) return;
  timeStage(state, [&] { return runTool(state, driverCompile(*tools, {ownMacro}), bytesOf(kernelSource)); });
}

void BM_DisassemblyStage(benchmark::State& state) {
  const quorvane::Toolchain* tools = toolchain(state);
  std::vector<std::byte> bitcode;
  if (!tools || !runTool(state, driverCompile(*tools), bytesOf(kernelSource), &bitcode)) return;
  timeStage(state, [&] { return runTool(state, {tools->llvmDis.string()}, bitcode); });
}

void BM_CodeGenerationStage(benchmark::State& state) {
  const quorvane::Toolchain* tools = toolchain(state);
  std::vector<std::byte> bitcode, ir;
  if (!tools || !runTool(state, driverCompile(*tools), bytesOf(kernelSource), &bitcode) ||
      !runTool(state, {tools->llvmDis.string()}, bitcode, &ir))
    return;
  timeStage(state, [&] {
    quorvane::Toolchain::Output object = tools->irToMachineCode(ir, {arch, 3});
    if (object.failed) state.SkipWithError(("code generation failed: " + object.log).c_str());
    return !object.failed;
  });
}

/// nvrtcCompileProgram with `options`, start to end.
void compileProgram(benchmark::State& state, std::vector<const char*> options) {
  timeStage(state, [&] {
    nvrtcProgram program = nullptr;
    nvrtcResult result = nvrtcCreateProgram(&program, kernelSource, "axpy.cu", 0, nullptr, nullptr);
    if (result == NVRTC_SUCCESS) result = nvrtcCompileProgram(program, static_cast<int>(options.size()), options.data());
    nvrtcDestroyProgram(&program);
    if (result != NVRTC_SUCCESS) state.SkipWithError(nvrtcGetErrorString(result));
    return result == NVRTC_SUCCESS;
  });
}

void BM_NvrtcCompileProgram(benchmark::State& state) { compileProgram(state, {"-arch=gfx90a"}); }

void BM_NvrtcCompileProgramParsingTheHeaders(benchmark::State& state) {
  compileProgram(state, {"-arch=gfx90a", ownMacro});
}

// The baseline first: benchmarks run in registration order.
BENCHMARK(BM_DirectDeviceCompile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DriverStage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DriverStageParsingTheHeaders)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DisassemblyStage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CodeGenerationStage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NvrtcCompileProgram)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NvrtcCompileProgramParsingTheHeaders)->Unit(benchmark::kMillisecond)->UseRealTime();

/// Runs the program again with the installation's libraries first on the
/// library path, unless the loader took them already; exits on failure.
void runUnderTheInstallation(char** argv) {
  const fs::path libraries = fs::path(QUORVANE_RTC_BENCH_INSTALLATION) / "lib";
  std::error_code error;
  if (!fs::exists(libraries / "libquorvane_rtc.so", error)) {
    std::fprintf(stderr, "rtc_compile_bench: no installation in %s: build the rtc_compile_bench target, which lays it "
                         "out\n", QUORVANE_RTC_BENCH_INSTALLATION);
    std::exit(1);
  }
  Dl_info loaded{};
  if (dladdr(reinterpret_cast<void*>(&nvrtcVersion), &loaded) != 0 && loaded.dli_fname &&
      fs::equivalent(fs::path(loaded.dli_fname).parent_path(), libraries, error))
    return;
  if (std::getenv("QUORVANE_RTC_BENCH_RESTARTED")) {
    std::fprintf(stderr, "rtc_compile_bench: the loader takes libquorvane_rtc from %s, not from %s\n",
                 loaded.dli_fname ? loaded.dli_fname : "(unknown)", libraries.c_str());
    std::exit(1);
  }
  const char* path = std::getenv("LD_LIBRARY_PATH");
  std::string libraryPath = libraries.string() + (path && *path ? std::string(":") + path : "");
  setenv("LD_LIBRARY_PATH", libraryPath.c_str(), 1);
  setenv("QUORVANE_RTC_BENCH_RESTARTED", "1", 1);
  execv("/proc/self/exe", argv);
  std::perror("rtc_compile_bench: cannot run itself again");
  std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
  runUnderTheInstallation(argv);
  int status = quorvane::bench::runBenchmarks(argc, argv);
  std::filesystem::remove(emptyOverlay());
  return status;
}
