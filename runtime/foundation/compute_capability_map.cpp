/*
 * Holds a two-way map between ISA names and compute capabilities, read from an optional text file.
 * The constructor asks findFile where that file is, splits its text into lines and hands each to
 * parseLine, which fills the entries and the fallback name. Lookups search the entries first, in
 * file order. Failing that, getComputeCapability computes a long form from the name, and
 * operator[] uses the fallback or builds a name from the number. Malformed map lines throw code
 * 999.
 */
#include <quorvane/compute_capability_map.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

#include "foundation/api_error.h"
#include "foundation/file_descriptor.h"
#include "foundation/isa_name.h"
#include "foundation/os_error.h"
#include "foundation/shared_object.h"

namespace quorvane {
namespace {

constexpr const char* ccmapVariable = "VELDO_CCMAP";

/// The file's text. A default file that cannot be read counts as empty; the
/// file VELDO_CCMAP names was asked for explicitly, so failing to read it is
/// an error rather than a silently empty map.
std::string readFile(const std::filesystem::path& file, bool required) {
  std::string text;
  FileDescriptor fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.isOpen()) {
    if (required) throwErrno(cudaErrorUnknown, "Could not read file pointed to by VELDO_CCMAP");
    return text;
  }
  char chunk[4096];
  for (;;) {
    ssize_t got = read(fd.get(), chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      if (required) throwErrno(cudaErrorUnknown, "Could not read file pointed to by VELDO_CCMAP");
      break;
    }
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text;
}

bool isValidIsaName(std::string_view name) {
  auto version = parseIsaName(name);
  if (!version) return false;
  // A name holding major 11, minor 0 and stepping 3 gives 1100030. A name counts as valid only
  // when this sum fits in 32 bits.
  std::uint64_t longValue =
      std::uint64_t{version->major} * 100000 + version->minor * 1000 + version->stepping * 10;
  return longValue <= std::numeric_limits<std::uint32_t>::max();
}

[[noreturn]] void throwMapError(const char* text) { throw ApiError(cudaErrorUnknown, "%s", text); }

} // namespace

ComputeCapabilityMap::ComputeCapabilityMap() {
  auto file = findFile(getOwnLibraryPath());
  if (!file) return;
  // The file has to be readable only when VELDO_CCMAP named it.
  std::string text = readFile(*file, std::getenv(ccmapVariable) != nullptr);
  std::string_view rest = text;
  // The text after the last line end is parsed too. A trailing line end therefore leaves an empty
  // piece, which parseLine skips.
  for (auto newline = rest.find('\n'); newline != std::string_view::npos;
       newline = rest.find('\n')) {
    parseLine(rest.substr(0, newline));
    rest.remove_prefix(newline + 1);
  }
  parseLine(rest);
}

std::optional<std::filesystem::path>
ComputeCapabilityMap::findFile(const std::filesystem::path& libraryPath) {
  // VELDO_CCMAP wins and must exist. Otherwise the first existing one of these is used:
  // share/veldo two levels above the library (/opt/x/lib/libq.so gives
  // /opt/x/share/veldo/ccmap.conf), then $HOME/.veldo, then /etc/veldo.
  if (const char* explicitFile = std::getenv(ccmapVariable)) {
    std::filesystem::path file(explicitFile);
    if (!std::filesystem::exists(file))
      throwMapError("File pointed to by VELDO_CCMAP does not exist");
    return file;
  }
  std::filesystem::path installed =
      libraryPath.parent_path().parent_path() / "share" / "veldo" / "ccmap.conf";
  if (std::filesystem::exists(installed)) return installed;
  if (const char* home = std::getenv("HOME")) {
    std::filesystem::path personal = std::filesystem::path(home) / ".veldo" / "ccmap.conf";
    if (std::filesystem::exists(personal)) return personal;
  }
  std::filesystem::path system = "/etc/veldo/ccmap.conf";
  if (std::filesystem::exists(system)) return system;
  return std::nullopt;
}

void ComputeCapabilityMap::parseLine(std::string_view line) {
  // A non-empty line without a blank sets the fallback name. A line that begins with a blank makes
  // an entry with an empty name.
  if (line.empty() || line.front() == '#') return;
  auto blank = line.find(' ');
  std::string_view name = line.substr(0, blank);
  if (!name.empty() && !isValidIsaName(name))
    throwMapError("Invalid architecture name in compute capability map");
  if (blank == std::string_view::npos) {
    fallbackIsaName = name;
    return;
  }
  // Everything after the first blank must be decimal digits, so a second blank is refused. Each
  // digit is checked against the 32-bit bound as it is added. "gfx900 " yields 0, which is refused
  // below.
  std::uint64_t value = 0;
  for (char c : line.substr(blank + 1)) {
    if (c < '0' || c > '9') throwMapError("Invalid compute capability in compute capability map");
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max())
      throwMapError("Invalid compute capability in compute capability map");
  }
  if (value == 0) throwMapError("No or zero compute capability in compute capability map");
  entries.push_back(Entry{std::string(name), static_cast<std::uint32_t>(value)});
}

// The first line in the file that names agentName wins. An unmapped name gets its long form, or
// throws when it is invalid.
std::uint32_t ComputeCapabilityMap::getComputeCapability(std::string_view agentName) const {
  for (const Entry& entry : entries)
    if (entry.isaName == agentName) return entry.computeCapability;
  return getLongComputeCapabilityForIsa(agentName);
}

std::uint32_t ComputeCapabilityMap::getLongComputeCapabilityForIsa(std::string_view isa) {
  auto version = parseIsaName(isa);
  if (!version || !isValidIsaName(isa))
    throw ApiError(cudaErrorUnknown, "Invalid architecture name \"%.*s\"",
                   static_cast<int>(isa.size()), isa.data());
  return version->major * 100000 + version->minor * 1000 + version->stepping * 10;
}

std::string ComputeCapabilityMap::operator[](unsigned computeCapability) const {
  for (const Entry& entry : entries)
    if (entry.computeCapability == computeCapability) return entry.isaName;
  if (!fallbackIsaName.empty()) return fallbackIsaName;
  // 1100030 gives minor 1100030/1000%100 = 0 and stepping 110003%100 = 3. Numbers below 600000,
  // ones not ending in 0, and parts of 36 or more yield an empty name.
  unsigned minor = computeCapability / 1000 % 100;
  unsigned stepping = computeCapability / 10 % 100;
  if (computeCapability < 600000 || computeCapability % 10 != 0 || minor >= 36 || stepping >= 36)
    return {};
  std::string name = "gfx" + std::to_string(computeCapability / 100000);
  name += base36Digit(minor);
  name += base36Digit(stepping);
  return name;
}

// Only entries with a non-empty name count. The result is sorted ascending with duplicates merged.
std::vector<unsigned> ComputeCapabilityMap::getMappedComputeCapabilities() const {
  std::vector<unsigned> mapped;
  for (const Entry& entry : entries)
    if (!entry.isaName.empty()) mapped.push_back(entry.computeCapability);
  std::sort(mapped.begin(), mapped.end());
  mapped.erase(std::unique(mapped.begin(), mapped.end()), mapped.end());
  return mapped;
}

} // namespace quorvane
