// Wall time of nvrtcCompileProgram for a small kernel and of each of its
// stages (the compiler driver, llvm-dis, code generation through opt and
// llc), each as a multiple of one direct clang-22 device compile of the
// same source with the same device headers, measured first in the same run
// ("vsDirectCompile"). See CMakeLists.txt for how to run it.
#include <chrono>
#include <cstddef>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include <nvrtc.h>
#include <quorvane/external_program_execution.h>
#include <quorvane/library_context.h>
#include <quorvane/toolchain.h>

#include "same_run_baseline.h"

namespace {

using quorvane::ExternalProgramExecution;
using quorvane::bench::SameRunBaseline;

constexpr const char* arch = "gfx90a";
constexpr const char* kernelSource =
    "extern \"C\" __global__ void axpy(float* y, const float* x, float a, int n) {\n"
    "  int i = blockIdx.x * blockDim.x + threadIdx.x;\n"
    "  if (i < n) y[i] = a * x[i] + y[i];\n"
    "}\n";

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
          "-std=c++17", "-O3", "-isystem", include, "-DQVCC_DEVICE", "-include", "qvcc/cuda_device.h",
          "-D__CUDA_ARCH__=9001000", "-S", "-o", "-", "-"};
}

std::vector<std::string> driverCompile(const quorvane::Toolchain& tools) {
  return {tools.compiler.string(), "-x", "cu", "--cuda-device-only", "-o", "-", "-emit-llvm", "-c", "-",
          "-arch", arch, "-O3", "-flto", "-fcuda-rdv", "--cuda-path=" + tools.installPrefix.string()};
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

void BM_NvrtcCompileProgram(benchmark::State& state) {
  const char* options[] = {"-arch=gfx90a"};
  timeStage(state, [&] {
    nvrtcProgram program = nullptr;
    nvrtcResult result = nvrtcCreateProgram(&program, kernelSource, "axpy.cu", 0, nullptr, nullptr);
    if (result == NVRTC_SUCCESS) result = nvrtcCompileProgram(program, 1, options);
    nvrtcDestroyProgram(&program);
    if (result != NVRTC_SUCCESS) state.SkipWithError(nvrtcGetErrorString(result));
    return result == NVRTC_SUCCESS;
  });
}

// The baseline first: benchmarks run in registration order.
BENCHMARK(BM_DirectDeviceCompile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DriverStage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DisassemblyStage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CodeGenerationStage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NvrtcCompileProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
