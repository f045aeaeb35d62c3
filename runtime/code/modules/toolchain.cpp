// Discovery of the installation's LLVM tools and IR compilation with them.
#include <quorvane/toolchain.h>

#include <cstdlib>
#include <set>
#include <string_view>
#include <system_error>

#include <quorvane/external_program_execution.h>

#include "foundation/api_error.h"
#include "foundation/shared_object.h"

namespace quorvane {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view bitcodePrefix = "libquorvane_gfx";
// This is the length of "libquorvane_". Cutting it from a matching stem leaves the part that
// starts at "gfx".
constexpr std::size_t libraryPrefixLength = sizeof("libquorvane_") - 1;

/// The tool `name` beside `compiler` or beside any target along its chain
/// of symbolic links. The chain is followed iteratively; a cycle ends when
/// canonicalization or the link limit below gives up.
fs::path findToolBesideCompiler(const fs::path& compiler, const char* name) {
  // The kernel refuses to follow more links than this as well.
  constexpr int maxLinks = 40;
  fs::path current = compiler;
  // Each pass looks beside the current path before following one more link, so the compiler's own
  // directory wins over the directories of its targets.
  for (int followed = 0;; ++followed) {
    fs::path candidate = current.parent_path() / name;
    std::error_code error;
    if (fs::exists(candidate, error)) return candidate;
    // The walk stops when the current path is not a symbolic link or after maxLinks hops. Both
    // cases are reported as the tool not being found.
    if (followed == maxLinks || !fs::is_symlink(fs::symlink_status(current)))
      throw ApiError(cudaErrorJitCompilerNotFound, "Could not find tool %s from compiler \"%s\".", name,
                     compiler.c_str());
    fs::path target = fs::read_symlink(current);
    // A relative target is resolved against the link's own directory, not the process's working
    // directory.
    current = target.is_relative() ? fs::canonical(current.parent_path() / target) : target;
  }
}

std::vector<std::string> findBitcodeArchitectures(const fs::path& libraryDirectory) {
  // The set drops a stem found in several subdirectories and yields the names in sorted order.
  std::set<std::string> found;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(libraryDirectory)) {
    std::error_code error;
    // An error while inspecting an entry counts as not a regular file, so that entry is skipped.
    if (!fs::is_regular_file(entry.path(), error)) continue;
    std::string stem = entry.path().stem().string();
    if (stem.size() >= bitcodePrefix.size() && stem.starts_with(bitcodePrefix) &&
        entry.path().extension() == ".bc")
      found.insert(stem.substr(libraryPrefixLength));
  }
  return {found.begin(), found.end()};
}

/// Appends the run's standard error to `log`; true when it exited with 0.
bool runTool(std::span<const char* const> arguments, std::span<const std::byte> input,
             std::vector<std::byte>& output, std::string& log) {
  ExternalProgramExecution run(arguments, input);
  // Standard error is kept on success as well, so a good run's messages still reach the log.
  log += run.standardError;
  // On failure `output` is left untouched.
  if (run.exitStatus != 0) return false;
  output = std::move(run.standardOutput);
  return true;
}

} // namespace

Toolchain::Toolchain() : Toolchain(getOwnLibraryPath()) {}

Toolchain::Toolchain(const fs::path& libraryFile) {
  // The prefix is two levels above the canonical library file, so prefix/lib/<library> gives
  // prefix, under which llvm/bin holds the compiler.
  fs::path prefix = fs::canonical(libraryFile).parent_path().parent_path();
  compiler = prefix / "llvm" / "bin" / "tessacc";
  std::error_code error;
  fs::file_status status = fs::status(compiler, error);
  // A missing compiler gets the JIT-compiler-not-found code. Any other error while inspecting it
  // is thrown as a filesystem error.
  if (status.type() == fs::file_type::not_found)
    throw ApiError(cudaErrorJitCompilerNotFound, "%s",
                   "VELDO-rtc could not find the compiler. Was VELDO installed correctly?");
  if (error) throw fs::filesystem_error("Could not inspect the compiler", compiler, error);
  // Each tool must be found, and the first one missing throws, so no Toolchain is built.
  llc = findToolBesideCompiler(compiler, "llc");
  llvmDis = findToolBesideCompiler(compiler, "llvm-dis");
  llvmLink = findToolBesideCompiler(compiler, "llvm-link");
  opt = findToolBesideCompiler(compiler, "opt");
  llvmSymbolizer = findToolBesideCompiler(compiler, "llvm-symbolizer");
  installPrefix = libraryFile.parent_path().parent_path();
  installRoot = installPrefix;
  architectures = findBitcodeArchitectures(installRoot / "lib");
}

Toolchain::Output::Output(std::vector<std::byte> bytes, std::string log) : bytes(std::move(bytes)), log(std::move(log)) {
  // Empty output counts as an error even when the tool exited with 0.
  if (this->bytes.empty()) throw ApiError(cudaErrorUnknown, "%s", "Toolchain output is empty.");
}

Toolchain::Output Toolchain::irToMachineCode(std::span<const std::byte> ir, const CompilationOptions& options) const {
  // `failure` collects each tool's standard error. A failed run returns all the log so far, and a
  // good one carries it into Output.
  Output failure;
  failure.failed = true;
  std::string flag = "-O" + std::to_string(options.optLevel);
  std::vector<std::byte> optimized;
  // At level 0, opt is skipped and llc gets the IR as given. With optLevel 2, opt runs with -O2,
  // then llc also runs with -O2.
  if (options.optLevel >= 1) {
    const char* arguments[] = {opt.c_str(), flag.c_str()};
    if (!runTool(arguments, ir, optimized, failure.log)) return failure;
    // `ir` now views `optimized`, which stays alive through the llc run below.
    ir = optimized;
  }
  std::string arch = options.getArch();
  const char* arguments[] = {llc.c_str(), "--filetype=obj", "--mcpu", arch.c_str(), flag.c_str()};
  std::vector<std::byte> object;
  if (!runTool(arguments, ir, object, failure.log)) return failure;
  return Output(std::move(object), std::move(failure.log));
}

fs::path searchExecutablePath(const char* const* names, std::size_t count) {
  const char* path = std::getenv("PATH");
  // An unset or empty PATH finds nothing.
  if (!path || !*path) return {};
  std::string_view directories(path);
  // Names are tried in order, each across all directories, so an earlier name in any directory
  // beats a later name.
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t start = 0;
    while (true) {
      std::size_t end = directories.find(':', start);
      // With no further colon, the rest of PATH is the last entry. For example, "/a::/b" yields
      // /a, an empty entry and /b.
      std::string_view directory = directories.substr(start, end == std::string_view::npos ? end : end - start);
      // An empty entry checks the bare name, which resolves against the working directory.
      fs::path candidate = directory.empty() ? fs::path(names[i]) : fs::path(directory) / names[i];
      std::error_code error;
      if (fs::exists(candidate, error)) return candidate;
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  return {};
}

} // namespace quorvane
