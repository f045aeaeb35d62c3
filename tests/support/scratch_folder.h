// A fresh folder of the test's own, for files a test writes and for paths
// that must not exist. A path the test means to be missing is named inside
// it: a fixed path such as "/nonexistent/x" is missing only on machines
// where nothing put a file there.
#pragma once

#include <filesystem>
#include <string>

namespace quorvane::test {

class ScratchFolder {
public:
  /// Made under the temporary directory (TMPDIR, else /tmp); fails the test
  /// when it cannot be.
  ScratchFolder();
  /// Removes the folder and everything in it.
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  /// `name` inside a folder of this one that does not exist: neither the
  /// path nor its parent is there.
  std::string missing(const std::string& name) const { return (path_ / "missing" / name).string(); }

private:
  std::filesystem::path path_;
};

} // namespace quorvane::test
