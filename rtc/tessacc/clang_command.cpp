#include "clang_command.h"

#include <system_error>

#ifndef TESSACC_DEVICE_MATH_DIR
#error "TESSACC_DEVICE_MATH_DIR names the device math library's bitcode directory"
#endif

namespace tessacc {
namespace fs = std::filesystem;

namespace {

/// The device math library (ocml) and the control libraries that fix its
/// behaviour, linked the way clang links builtin bitcode: only what is
/// used, internalized. The ISA version only tells gfx8 and earlier apart,
/// which are no targets here.
std::vector<std::string> deviceMathLibraries(const DeviceMath& math) {
  std::vector<std::string> names = {
      "ocml.bc",
      "oclc_finite_only_off.bc",
      math.flushDenormals ? "oclc_daz_opt_on.bc" : "oclc_daz_opt_off.bc",
      math.unsafe ? "oclc_unsafe_math_on.bc" : "oclc_unsafe_math_off.bc",
      math.correctlyRoundedSqrt ? "oclc_correctly_rounded_sqrt_on.bc" : "oclc_correctly_rounded_sqrt_off.bc",
      "oclc_isa_version_900.bc"};
  std::vector<std::string> arguments;
  for (const std::string& name : names) {
    fs::path file = fs::path(TESSACC_DEVICE_MATH_DIR) / name;
    std::error_code ignored;
    if (!fs::exists(file, ignored))
      throw std::runtime_error("the device math library " + file.string() + " is missing");
    for (const std::string& argument : {std::string("-Xclang"), std::string("-mlink-builtin-bitcode"),
                                        std::string("-Xclang"), file.string()})
      arguments.push_back(argument);
  }
  return arguments;
}

} // namespace

ClangCommand clangCommand(const Compilation& compilation, const Installation& installation) {
  fs::path headers = installation.prefix / "include";
  ClangCommand command;
  command.setup = {
      installation.clang.string(),
      "-x", "hip", "--cuda-device-only", "--offload-arch=" + compilation.arch, "-nogpuinc", "-nogpulib",
      // CUDA's built-in variables are objects with properties; errno is no
      // part of device math.
      "-fdeclspec", "-fno-math-errno",
      // CUDA code hands warp primitives values that only some lanes set.
      "-Xclang", "-no-enable-noundef-analysis",
      "-Wno-unknown-attributes", "-Wno-unused-command-line-argument",
      "-std=" + compilation.standard, "-O" + std::to_string(compilation.optLevel),
      // tessacc runs the optimization pipeline itself (optimization.h).
      "-Xclang", "-disable-llvm-passes",
      "-isystem", headers.string(), "-DQVCC_DEVICE",
      "-D__CUDA_ARCH__=" + std::to_string(cudaArchValue(compilation.arch, installation.prefix))};
  std::vector<std::string>& setup = command.setup;
  if (compilation.linkTimeOptimization) setup.push_back("-foffload-lto");
  if (compilation.relocatable) setup.push_back("-fgpu-rdc");
  std::vector<std::string> math = deviceMathLibraries(compilation.math);
  setup.insert(setup.end(), math.begin(), math.end());
  if (compilation.math.flushDenormals) setup.push_back("-fgpu-flush-denormals-to-zero");
  setup.insert(setup.end(), compilation.clangOptions.begin(), compilation.clangOptions.end());

  // The device vocabulary the test compiler's device passes use too
  // (built-in variables, barriers, printf, assert and __trap, then the
  // runtime API with its device-side parts: math, atomics, warps), and
  // assert.
  command.prelude = {"-include", "tessacc/prelude.h"};

  // Always given: clang would otherwise make one from chance or from the
  // paths of the input and the overlays, which are temporary files.
  command.rest.push_back("-cuid=" + compilation.unitId);
  for (const std::string& overlay : compilation.overlays) command.rest.insert(command.rest.end(), {"-ivfsoverlay", overlay});
  if (!compilation.mainFileName.empty())
    command.rest.insert(command.rest.end(), {"-Xclang", "-main-file-name", "-Xclang", compilation.mainFileName});
  for (const std::string& file : compilation.preIncludes) command.rest.insert(command.rest.end(), {"-include", file});
  // After the prelude and every file the options pre-include.
  if (compilation.deviceDefault)
    command.rest.insert(command.rest.end(), {"-include", "tessacc/device_default_execution_space.h"});
  command.rest.insert(command.rest.end(), {"-emit-llvm", compilation.textualIr ? "-S" : "-c", "-o", compilation.output,
                                           compilation.input});
  return command;
}

std::vector<std::string> ClangCommand::arguments(const std::vector<std::string>& preludeArguments) const {
  std::vector<std::string> all = setup;
  all.insert(all.end(), preludeArguments.begin(), preludeArguments.end());
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

} // namespace tessacc
