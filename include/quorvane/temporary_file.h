// A file in the system's temporary directory that lives as long as its object.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

#include <quorvane/export.h>

namespace quorvane {

/// Hands bytes to an external program as a file. The file is named
/// "quorvane_<name>-XXXXXX" in the temporary directory (TMPDIR, TMP, TEMP or
/// TEMPDIR, else /tmp) and removed when the object goes, unless
/// VELDO_KEEP_TMP_FILES is true then.
class QUORVANE_EXPORT TemporaryFile {
public:
  /// Creates and fills the file. `name` must not contain '/' (code 1); a
  /// failure to create, write or close the file is code 304, and a file that
  /// could not be filled is removed again.
  TemporaryFile(const char* name, std::span<const std::byte> contents);
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  /// Empty when the object owns no file (after a move).
  const std::filesystem::path& getPath() const noexcept { return path; }

private:
  void release() noexcept;

  std::filesystem::path path;
};

} // namespace quorvane
