// tessacc: the compiler driver of runtime compilation. It takes the
// options of NVIDIA's runtime compiler and those the runtime-compilation
// library adds, compiles one CUDA source for the device only and writes
// LLVM bitcode (or IR) for one AMDGPU architecture. clang generates the
// module, reading the source itself, with the prelude of device headers
// precompiled where it can; tessacc passes its diagnostics on to standard
// error, refuses device code that no AMD GPU runs with a message saying why
// (unsupported_device_code.h), then keeps the static device variables,
// optimizes, prepares the module for the runtime's loader and launches
// (loader_preparation.h) and writes it. The exit status tells a refused
// command line from a program that does not compile (driver_interface.h).
//
//   tessacc -arch gfxNNN [options] [- | FILE]     (tessacc --help lists them)
//   tessacc --precompile-prelude [--cuda-path=PREFIX] gfxNNN...
//       builds the installation's precompiled preludes (precompiled_prelude.h)
#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IRReader/IRReader.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>

#include "child_process.h"
#include "clang_command.h"
#include "command_line.h"
#include "driver_interface.h"
#include "installation.h"
#include "loader_preparation.h"
#include "optimization.h"
#include "precompiled_prelude.h"
#include "register_limit.h"
#include "static_variables.h"
#include "unit_id.h"
#include "unsupported_device_code.h"
#include "whole_program.h"

namespace {

void reportUnsupported(const tessacc::UnsupportedDeviceCode& unsupported) {
  std::fprintf(stderr, "tessacc: error: %s is not supported: %s\n", unsupported.construct.c_str(),
               unsupported.reason.c_str());
}

/// Copies clang's diagnostics, written to `path`, to our standard error,
/// followed by what they mean where clang refused PTX assembly in its own
/// words.
void passDiagnosticsOn(const std::string& path) {
  const std::string text = tessacc::readFile(path);
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (std::optional<tessacc::UnsupportedDeviceCode> unsupported = tessacc::findRefusedAssembly(text))
    reportUnsupported(*unsupported);
}

/// Runs clang with its diagnostics passed on; its exit status.
int runClang(const std::vector<std::string>& arguments, const std::string* inputFile) {
  tessacc::TemporaryPath errors;
  const int status = tessacc::run(arguments, {inputFile, &errors.path()});
  passDiagnosticsOn(errors.path());
  return status;
}

/// Generates the module with clang into `compiled`: with the precompiled
/// prelude when it can stand for the prelude, and once more without it when
/// clang refuses that compile. clang's exit status.
int generate(const tessacc::Compilation& compilation, const std::string& compiled) {
  // The source is read first: the unit id derives from it. Standard input
  // is kept in a file for clang, which may run twice.
  std::optional<tessacc::TemporaryPath> input;
  std::string source;
  if (compilation.input == "-") {
    input.emplace();
    source = tessacc::saveStandardInput(input->path());
  } else {
    source = tessacc::readFile(compilation.input);
  }
  const std::string* inputFile = input ? &input->path() : nullptr;
  tessacc::Compilation toFile = compilation;
  toFile.output = compiled;
  toFile.textualIr = false;
  toFile.unitId = tessacc::unitId(compilation, source);
  tessacc::Installation installation = tessacc::findInstallation(compilation);
  tessacc::ClangCommand command = tessacc::clangCommand(toFile, installation);
  std::string whyNot;
  std::vector<std::string> precompiled =
      tessacc::precompiledPreludeArguments(command, compilation, installation, whyNot);
  if (compilation.reportPrelude) {
    if (precompiled.empty())
      std::fprintf(stderr, "tessacc: precompiled prelude not used: %s\n", whyNot.c_str());
    else
      std::fprintf(stderr, "tessacc: precompiled prelude used\n");
  }
  if (precompiled.empty()) return runClang(command.arguments(), inputFile);
  // Only the run that counts reports.
  {
    tessacc::TemporaryPath errors;
    if (tessacc::run(command.arguments(precompiled), {inputFile, &errors.path()}) == 0) {
      passDiagnosticsOn(errors.path());
      return 0;
    }
  }
  if (compilation.reportPrelude) std::fprintf(stderr, "tessacc: precompiled prelude refused, compiling without it\n");
  return runClang(command.arguments(), inputFile);
}

/// tessacc --precompile-prelude [--cuda-path=PREFIX] ARCH...: builds the
/// precompiled preludes of the installation, a few at a time. An
/// architecture whose prelude cannot be built is left without one (its
/// compiles parse the headers); the status then is 1.
int precompilePreludes(int argc, char** argv) {
  std::string cudaPath;
  std::vector<std::string> architectures;
  for (int i = 2; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument.starts_with("--cuda-path="))
      cudaPath = argument.substr(std::strlen("--cuda-path="));
    else
      architectures.emplace_back(argument);
  }
  std::counting_semaphore<> slots(4);
  std::atomic<bool> failed{false};
  {
    std::vector<std::jthread> builders;
    for (const std::string& arch : architectures)
      builders.emplace_back([&, arch] {
        slots.acquire();
        try {
          tessacc::Compilation compilation = tessacc::defaultRuntimeCompilation(arch, cudaPath);
          tessacc::precompilePrelude(compilation, tessacc::findInstallation(compilation));
        } catch (const std::exception& error) {
          std::fprintf(stderr, "tessacc: warning: %s\n", error.what());
          failed = true;
        }
        slots.release();
      });
  }
  return failed ? 1 : 0;
}

/// Prepares clang's bitcode in `compiled` for the runtime and writes
/// the module as `compilation` asks; 0 on success.
int finish(const std::string& compiled, const tessacc::Compilation& compilation) {
  llvm::LLVMContext context;
  llvm::SMDiagnostic diagnostic;
  std::unique_ptr<llvm::Module> module = llvm::parseIRFile(compiled, diagnostic, context);
  if (!module) {
    diagnostic.print("tessacc", llvm::errs());
    return 1;
  }
  if (std::optional<tessacc::UnsupportedDeviceCode> unsupported = tessacc::findUnsupportedDeviceCode(*module)) {
    reportUnsupported(*unsupported);
    return 1;
  }
  // Named by the input as given, not by the temporary file clang wrote.
  module->setModuleIdentifier(compilation.input);
  tessacc::keepStaticDeviceVariables(*module);
  if (!compilation.relocatable) tessacc::internalizeDeviceFunctions(*module);
  tessacc::optimize(*module, compilation);
  tessacc::addKernelInformation(*module);
  tessacc::dropComdats(*module);
  if (compilation.maxRegisters != 0) tessacc::limitRegisters(*module, compilation.maxRegisters);
  std::error_code error;
  llvm::raw_fd_ostream out(compilation.output, error);
  if (error) {
    std::fprintf(stderr, "tessacc: error: cannot write %s: %s\n", compilation.output.c_str(), error.message().c_str());
    return 1;
  }
  if (compilation.textualIr)
    module->print(out, nullptr);
  else
    llvm::WriteBitcodeToFile(*module, out);
  out.flush();
  return out.has_error() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--precompile-prelude") == 0) return precompilePreludes(argc, argv);
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("usage: tessacc -arch gfxNNN [options] [- | FILE]\n%s", tessacc::optionSummary().c_str());
    return 0;
  }
  try {
    tessacc::Compilation compilation = tessacc::parseCommandLine(argc, argv);
    for (const std::string& warning : compilation.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
    tessacc::TemporaryPath compiled;
    int status = generate(compilation, compiled.path());
    // clang's failures are the program's, whatever their status.
    if (status != 0) return status == tessacc::refusedCommandLine ? 1 : status;
    return finish(compiled.path(), compilation);
  } catch (const tessacc::UsageError& error) {
    std::fprintf(stderr, "tessacc: error: %s\n", error.what());
    return tessacc::refusedCommandLine;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tessacc: error: %s\n", error.what());
    return 1;
  }
}
