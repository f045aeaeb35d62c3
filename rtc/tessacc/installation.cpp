/*
 * Finds tessacc's clang and installation prefix, and computes __CUDA_ARCH__ for an AMDGPU
 * architecture name. cudaArchValue first derives a value from the name itself. The first
 * compute-capability map file found may then replace it with its own entry, and the result is
 * scaled by ten.
 */
#include "installation.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tessacc {
namespace fs = std::filesystem;

namespace {

// Only lowercase base 36 is accepted: an uppercase letter or any other character gives -1, which
// rejects the architecture name.
int base36Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return -1;
}

/// major × 100000 + minor × 1000 + stepping × 10 of "gfx" + major digits +
/// minor and stepping in base 36.
std::uint64_t longComputeCapability(std::string_view arch) {
  std::string_view rest = arch.substr(std::min<std::size_t>(3, arch.size()));
  bool valid = arch.starts_with("gfx") && rest.size() >= 3;
  std::uint64_t major = 0;
  // Every character but the last two is a decimal major digit, and the bound on major stops the
  // loop before major could overflow. Example "gfx90a": major 9, minor '0' is 0, stepping 'a' is
  // 10, giving 900100; "gfx1030" gives 1003000.
  for (std::size_t i = 0; valid && i + 2 < rest.size(); ++i) {
    valid = rest[i] >= '0' && rest[i] <= '9' && major < 100000;
    major = major * 10 + static_cast<std::uint64_t>(rest[i] - '0');
  }
  int minor = valid ? base36Digit(rest[rest.size() - 2]) : -1;
  int stepping = valid ? base36Digit(rest.back()) : -1;
  // A name rejected here is shorter than "gfx" plus three characters, has a non-digit major, or
  // has a minor or stepping outside 0-9 and a-z.
  if (minor < 0 || stepping < 0) throw UsageError("'" + std::string(arch) + "' is no AMDGPU architecture (gfxNNN)");
  return major * 100000 + static_cast<std::uint64_t>(minor) * 1000 + static_cast<std::uint64_t>(stepping) * 10;
}

/// The compute capability a map file gives `arch`: its first line
/// "<arch> <number>".
std::optional<std::uint64_t> mappedComputeCapability(const fs::path& file, std::string_view arch) {
  std::ifstream map(file);
  // A file that cannot be opened reads as no lines and yields nothing. A matching line whose
  // number is empty or 0 is passed over, so a later line for the same architecture can still
  // match. A non-digit ends the search with nothing.
  for (std::string line; std::getline(map, line);) {
    if (line.empty() || line.front() == '#') continue;
    std::size_t blank = line.find(' ');
    if (blank == std::string::npos || std::string_view(line).substr(0, blank) != arch) continue;
    std::uint64_t value = 0;
    std::string_view digits = std::string_view(line).substr(blank + 1);
    for (char digit : digits) {
      if (digit < '0' || digit > '9' || value > UINT32_MAX) return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    if (value != 0) return value;
  }
  return std::nullopt;
}

/// The map file the runtime reads, found the same way.
std::optional<fs::path> mapFile(const fs::path& prefix) {
  // The variable's path is returned without checking that it exists; if it cannot be read, the
  // caller keeps the value derived from the name. When HOME is unset, the second candidate is
  // relative to the working directory.
  if (const char* named = std::getenv("VELDO_CCMAP")) return fs::path(named);
  std::error_code ignored;
  fs::path candidates[] = {prefix / "share/veldo/ccmap.conf",
                           fs::path(std::getenv("HOME") ? std::getenv("HOME") : "") / ".veldo/ccmap.conf",
                           "/etc/veldo/ccmap.conf"};
  for (const fs::path& candidate : candidates)
    if (fs::exists(candidate, ignored)) return candidate;
  return std::nullopt;
}

} // namespace

Installation findInstallation(const Compilation& compilation) {
  std::error_code error;
  // This is Linux's link to the running executable, so a tessacc reached through a symbolic link
  // still finds the clang beside its real file.
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) throw std::runtime_error("cannot find tessacc's own file: " + error.message());
  fs::path bin = self.parent_path();
  Installation installation;
  installation.clang = bin / "clang";
  // One spelling of the prefix for every way of naming it: the precompiled
  // preludes hold the command lines they were built for.
  installation.prefix =
      fs::weakly_canonical(compilation.cudaPath.empty() ? bin.parent_path().parent_path() : fs::path(compilation.cudaPath));
  return installation;
}

std::uint64_t cudaArchValue(std::string_view arch, const fs::path& prefix) {
  std::uint64_t computeCapability = longComputeCapability(arch);
  if (std::optional<fs::path> file = mapFile(prefix))
    if (std::optional<std::uint64_t> mapped = mappedComputeCapability(*file, arch)) computeCapability = *mapped;
  // Example: "gfx90a" with no map entry gives 900100 × 10 = 9001000.
  return computeCapability * 10;
}

} // namespace tessacc
