// The mapping between CUDA compute capabilities and AMD architecture names,
// read from ccmap.conf.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <quorvane/export.h>

namespace quorvane {

/// CUDA code names GPUs by compute capability (major × 10 + minor, 86 for
/// 8.6), AMD GPUs by architecture. Lines of ccmap.conf map a name to a
/// compute capability ("gfx90a 86") or name the architecture that unmapped
/// compute capabilities translate to ("gfx1030"); without an entry an
/// architecture has its long compute capability, major × 100000 + minor ×
/// 1000 + stepping × 10 (gfx90a is 900100).
///
/// Built once, by the library context under its mutex; read without locks.
class QUORVANE_EXPORT ComputeCapabilityMap {
public:
  struct Entry {
    std::string isaName;
    std::uint32_t computeCapability;
  };

  /// Reads the file that `findFile` names for the runtime's own library, or
  /// stays empty without one. Failures are veldo::ErrorCodeException<cudaError>
  /// 999 (the file's errors, a VELDO_CCMAP that names nothing readable).
  ComputeCapabilityMap();

  /// The file to read: VELDO_CCMAP when set (even empty; it must exist, else
  /// 999 "File pointed to by VELDO_CCMAP does not exist"); else the first
  /// that exists of share/veldo/ccmap.conf beside the directory of
  /// `libraryPath`, $HOME/.veldo/ccmap.conf and /etc/veldo/ccmap.conf;
  /// nothing when none does.
  static std::optional<std::filesystem::path> findFile(const std::filesystem::path& libraryPath);

  /// The compute capability of the first entry for `agentName`, else its long
  /// compute capability.
  std::uint32_t getComputeCapability(std::string_view agentName) const;

  /// major × 100000 + minor × 1000 + stepping × 10 of an architecture name,
  /// without looking at the map. A name that is not "gfx", decimal digits and
  /// two base-36 digits is 999 "Invalid architecture name \"%s\"".
  static std::uint32_t getLongComputeCapabilityForIsa(std::string_view isa);

  /// The architecture for a compute capability: the first entry's, else the
  /// fallback name, else the name a long compute capability spells, else "".
  std::string operator[](unsigned computeCapability) const;

  /// The compute capabilities of all named entries, ascending, no duplicates.
  std::vector<unsigned> getMappedComputeCapabilities() const;

  /// Adds one line of the file (without its line end).
  void parseLine(std::string_view line);

  const std::vector<Entry>& getEntries() const noexcept { return entries; }
  const std::string& getFallbackIsaName() const noexcept { return fallbackIsaName; }

private:
  /// In file order; duplicates allowed, the first match wins.
  std::vector<Entry> entries;
  /// Empty unless the file sets it.
  std::string fallbackIsaName;
};

} // namespace quorvane
