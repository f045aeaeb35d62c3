// Reading device code from files.
#pragma once

#include <quorvane/export.h>

#include <cstddef>
#include <filesystem>
#include <vector>

namespace quorvane {

/// The file's bytes; a file that cannot be opened or read fails with the
/// stream library's error.
QUORVANE_EXPORT std::vector<std::byte> readWholeFile(const std::filesystem::path& path);

} // namespace quorvane
