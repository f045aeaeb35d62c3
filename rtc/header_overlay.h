// The caller's headers as the compiler driver sees them: each a temporary
// file, mounted at its include name by a virtual-file-system overlay (the
// LLVM tools' YAML overlay, version 0). Only the overlay names them there:
// nothing is written outside the temporary files.
#pragma once

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <quorvane/temporary_file.h>

namespace quorvane::rtc {

/// Relative include names are mounted below this directory.
inline constexpr std::string_view relativeIncludeRoot = "/__quorvane_nvrtc_relative_includes__";

/// A header the overlay cannot mount at its include name. The text, a line
/// of the compile's log, says why.
class UnmountableHeader : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// Where the headers go in the compiler's file system.
class HeaderMountPlan {
public:
  struct Mount {
    /// The absolute path the overlay gives the header.
    std::string path;
    std::string_view includeName;
    std::string_view text;
  };

  /// Plans a mount for every header except those the compiler driver brings
  /// itself: standard headers, and relative names that exist below
  /// `installedHeaders`. Throws UnmountableHeader for a name that names a
  /// directory, and for names that would need one path to be two headers or
  /// a header and a directory at once.
  HeaderMountPlan(const std::map<std::string, std::string>& headers, const std::filesystem::path& installedHeaders);

  /// The directory on the include path that relative names are found from,
  /// ending in '/': the root, one level deeper for each ".." step a name
  /// takes above it, so that every name stays inside the root.
  const std::string& includeDirectory() const { return includeDirectory_; }
  /// In include-name order.
  const std::vector<Mount>& mounts() const { return mounts_; }

private:
  std::string includeDirectory_;
  std::vector<Mount> mounts_;
};

/// The mounted files and the overlay file; all are removed with the object.
class HeaderOverlay {
public:
  explicit HeaderOverlay(const HeaderMountPlan& plan);

  const std::filesystem::path& overlayPath() const { return mounted_.back().file.getPath(); }
  /// The overlay file's text for files mounted at absolute paths.
  static std::string overlayText(const std::vector<std::pair<std::string, std::filesystem::path>>& files,
                                 std::string_view includeDirectory);

private:
  struct MountedHeader {
    TemporaryFile file;
    /// Empty for the overlay file itself, the last entry.
    std::string includeName;
  };
  std::vector<MountedHeader> mounted_;
};

} // namespace quorvane::rtc
