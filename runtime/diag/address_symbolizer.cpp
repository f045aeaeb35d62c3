/*
 * Finds llvm-symbolizer, runs it on a code object and turns its answer into backtrace lines.
 * symbolizeAddress drives the whole path: it formats the program counter's section offset as a hex
 * address and asks findLlvmSymbolizer for the program (the toolchain copy first, then PATH). It
 * runs the program with the code object as input bytes and hands the output to backtraceLines.
 * Each failure surfaces as an ApiError.
 */
#include "diag/address_symbolizer.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <system_error>

#include <quorvane/external_program_execution.h>

#include "foundation/api_error.h"
#include "foundation/shared_object.h"

namespace quorvane {
namespace {

constexpr const char* programName = "llvm-symbolizer";

// Tries the colon-separated PATH entries in order and returns the first joined path that exists.
// For PATH "/usr/bin:/opt/bin" it tries /usr/bin/llvm-symbolizer, then /opt/bin/llvm-symbolizer;
// the last entry, which has no colon after it, is tested before giving up. An unset or empty PATH
// gives an empty path.
std::filesystem::path searchPath(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path || !*path) return {};
  std::string_view rest = path;
  std::error_code ignored;
  while (true) {
    std::size_t colon = rest.find(':');
    std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / name;
    if (std::filesystem::exists(candidate, ignored)) return candidate;
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

// Two parent_path steps lead from the library file to its prefix, so PREFIX/lib/libX.so gives
// PREFIX. Any exception yields an empty path, so the PATH search still runs.
std::filesystem::path toolchainCopy() {
  try {
    auto candidate = getOwnLibraryPath().parent_path().parent_path() / "llvm" / "bin" / programName;
    std::error_code ignored;
    if (std::filesystem::exists(candidate, ignored)) return candidate;
  } catch (const std::exception&) {
  }
  return {};
}

/// A frame the symbolizer could not place: no function and no file.
bool unplaced(std::string_view line) { return line.starts_with("??") && line.find(" at ??:") != line.npos; }

} // namespace

std::filesystem::path findLlvmSymbolizer() {
  if (auto path = toolchainCopy(); !path.empty()) return path;
  if (auto path = searchPath(programName); !path.empty()) return path;
  throw ApiError(cudaErrorJitCompilerNotFound, "%s", "Could not find llvm-symbolizer.");
}

std::vector<std::string> backtraceLines(std::string_view answer) {
  std::vector<std::string> lines;
  bool placed = false;
  while (!answer.empty()) {
    std::size_t end = answer.find('\n');
    std::string_view line = answer.substr(0, end);
    if (!line.empty()) {
      placed = placed || !unplaced(line);
      lines.emplace_back(line);
    }
    if (end == std::string_view::npos) break;
    answer.remove_prefix(end + 1);
  }
  if (!placed)
    throw ApiError(cudaErrorUnknown, "Could not symbolize address: %s",
                   lines.empty() ? "no answer" : lines.front().c_str());
  return lines;
}

std::vector<std::string> symbolizeAddress(const CodeSymbolInfo& symbol) {
  if (!symbol.image) throw ApiError(cudaErrorUnknown, "Could not symbolize address: %s", "no code object");
  // Holds "0x", at most 16 hex digits of a 64-bit value, and the NUL.
  char address[19];
  std::snprintf(address, sizeof(address), "0x%" PRIx64, symbol.sectionOffset + symbol.offset);
  std::string program = findLlvmSymbolizer().string();
  const char* arguments[] = {program.c_str(), "-pe", "-", address};
  std::span<const std::byte> image(symbol.image->data(), symbol.image->size());
  ExternalProgramExecution run(arguments, image);
  if (run.exitStatus != 0)
    throw ApiError(cudaErrorUnknown, "Could not symbolize address: %s", run.standardError.c_str());
  return backtraceLines({reinterpret_cast<const char*>(run.standardOutput.data()), run.standardOutput.size()});
}

} // namespace quorvane
