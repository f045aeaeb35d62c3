// tessacc: the compiler driver of runtime compilation. It takes the
// options of NVIDIA's runtime compiler and those the runtime-compilation
// library adds, compiles one CUDA source for the device only and writes
// LLVM bitcode (or IR) for one AMDGPU architecture. clang does the compile,
// reading the source itself; tessacc passes its diagnostics on to standard
// error, refuses device code that no AMD GPU runs with a message saying why
// (unsupported_device_code.h), then prepares the module for the runtime's
// loader and launches (loader_preparation.h) and writes it.
//
//   tessacc -arch gfxNNN [options] [- | FILE]     (tessacc --help lists them)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IRReader/IRReader.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>

#include "clang_command.h"
#include "command_line.h"
#include "installation.h"
#include "loader_preparation.h"
#include "unsupported_device_code.h"

extern char** environ;

namespace {

/// A file removed when the driver ends.
class TemporaryPath {
public:
  TemporaryPath() {
    const char* directory = std::getenv("TMPDIR");
    path_ = std::string(directory && *directory ? directory : "/tmp") + "/tessacc-XXXXXX";
    int descriptor = mkstemp(path_.data());
    if (descriptor < 0) throw tessacc::UsageError("cannot create a temporary file: " + std::string(strerror(errno)));
    close(descriptor);
  }
  TemporaryPath(const TemporaryPath&) = delete;
  TemporaryPath& operator=(const TemporaryPath&) = delete;
  ~TemporaryPath() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

/// Runs `command` with our standard input and output and its standard
/// error written to the file `diagnostics`; its exit status, 127 when it
/// cannot be started.
int run(std::vector<std::string> command, const std::string& diagnostics) {
  std::vector<char*> arguments;
  for (std::string& argument : command) arguments.push_back(argument.data());
  arguments.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, diagnostics.c_str(), O_WRONLY | O_TRUNC, 0);
  pid_t child = 0;
  int error = posix_spawn(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    std::fprintf(stderr, "tessacc: error: cannot run %s: %s\n", arguments[0], std::strerror(error));
    return 127;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return 127;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void reportUnsupported(const tessacc::UnsupportedDeviceCode& unsupported) {
  std::fprintf(stderr, "tessacc: error: %s is not supported: %s\n", unsupported.construct.c_str(),
               unsupported.reason.c_str());
}

/// Copies clang's diagnostics to our standard error, followed by what they
/// mean where clang refused PTX assembly in its own words; false when they
/// cannot be read.
bool passDiagnosticsOn(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::fprintf(stderr, "tessacc: error: cannot read the compiler's diagnostics from %s\n", path.c_str());
    return false;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (std::optional<tessacc::UnsupportedDeviceCode> unsupported = tessacc::findRefusedAssembly(text))
    reportUnsupported(*unsupported);
  return true;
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
  tessacc::addKernelInformation(*module);
  tessacc::dropComdats(*module);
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
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("usage: tessacc -arch gfxNNN [options] [- | FILE]\n%s", tessacc::optionSummary().c_str());
    return 0;
  }
  try {
    tessacc::Compilation compilation = tessacc::parseCommandLine(argc, argv);
    TemporaryPath compiled;
    tessacc::Compilation toFile = compilation;
    toFile.output = compiled.path();
    toFile.textualIr = false;
    TemporaryPath diagnostics;
    int status = run(tessacc::clangCommand(toFile, tessacc::findInstallation(compilation)), diagnostics.path());
    if (!passDiagnosticsOn(diagnostics.path())) return 1;
    if (status != 0) return status;
    return finish(compiled.path(), compilation);
  } catch (const tessacc::UsageError& error) {
    std::fprintf(stderr, "tessacc: error: %s\n", error.what());
    return 1;
  }
}
