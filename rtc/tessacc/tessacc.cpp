// tessacc: the compiler driver of runtime compilation. It takes the
// options of NVIDIA's runtime compiler and those the runtime-compilation
// library adds, compiles one CUDA source for the device only and writes
// LLVM bitcode (or IR) for one AMDGPU architecture. clang does the compile,
// reading the source and reporting diagnostics on standard error itself;
// tessacc then prepares the module for the runtime's loader and launches
// (loader_preparation.h) and writes it.
//
//   tessacc -arch gfxNNN [options] [- | FILE]     (tessacc --help lists them)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

/// Runs `command` with our standard streams; its exit status, 127 when it
/// cannot be started.
int run(std::vector<std::string> command) {
  std::vector<char*> arguments;
  for (std::string& argument : command) arguments.push_back(argument.data());
  arguments.push_back(nullptr);
  pid_t child = 0;
  if (int error = posix_spawn(&child, arguments[0], nullptr, nullptr, arguments.data(), environ)) {
    std::fprintf(stderr, "tessacc: error: cannot run %s: %s\n", arguments[0], std::strerror(error));
    return 127;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return 127;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
    int status = run(tessacc::clangCommand(toFile, tessacc::findInstallation(compilation)));
    if (status != 0) return status;
    return finish(compiled.path(), compilation);
  } catch (const tessacc::UsageError& error) {
    std::fprintf(stderr, "tessacc: error: %s\n", error.what());
    return 1;
  }
}
