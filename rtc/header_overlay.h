// The caller's headers as the compiler driver sees them: each a temporary
// file, mounted at its include name by a virtual-file-system overlay (the
// LLVM tools' YAML overlay, version 0).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <quorvane/temporary_file.h>

namespace quorvane::rtc {

/// Every include name is mounted below this directory, which is on the
/// compiler driver's include path.
inline constexpr char relativeIncludeMount[] = "/__quorvane_nvrtc_relative_includes__/";

/// "#line 1 \"NAME\"\n" + text, the name's backslashes and double quotes
/// escaped: the text's first line reports itself as line 1 of NAME.
std::string prependLineDirective(std::string_view name, std::string_view text);

/// Where a header of this include name is mounted, relative to the mount
/// directory: the name without leading slashes, its "." and ".." steps
/// taken. Empty when ".." leads out of the mount directory, so that no
/// header ever shadows a file of the real tree.
std::string mountedName(std::string_view includeName);

/// The mounted files and the overlay file; all are removed with the object.
class HeaderOverlay {
public:
  /// Mounts every header except those the compiler driver brings itself:
  /// standard headers, and names that exist below `installedHeaders`.
  HeaderOverlay(const std::map<std::string, std::string>& headers, const std::filesystem::path& installedHeaders);

  const std::filesystem::path& overlayPath() const { return mounted_.back().file.getPath(); }
  /// The overlay file's text.
  static std::string overlayText(const std::vector<std::pair<std::string, std::filesystem::path>>& mounts);

private:
  struct MountedHeader {
    TemporaryFile file;
    /// Empty for the overlay file itself, the last entry.
    std::string includeName;
  };
  std::vector<MountedHeader> mounted_;
};

} // namespace quorvane::rtc
