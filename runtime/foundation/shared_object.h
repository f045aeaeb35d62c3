// Finding the runtime's own library file and loading other shared objects
// beside it or through the dynamic loader.
#pragma once

#include <filesystem>
#include <memory>

#include <quorvane/export.h>

namespace quorvane {

struct QUORVANE_EXPORT SharedObjectCloser {
  void operator()(void* handle) const noexcept;
};

/// A loaded shared object, closed when the handle goes.
using SharedObjectHandle = std::unique_ptr<void, SharedObjectCloser>;

/// The file of libquorvane itself; the installation layout (device libraries,
/// share/veldo) is found relative to it. Code 999 "dladdr failed".
QUORVANE_EXPORT std::filesystem::path getOwnLibraryPath();

/// Loads "lib<name>.so": from the runtime's own directory when a file of
/// that name is there (code 3 "Cannot load shared object: %s : %s" when it
/// does not load; no fallback), otherwise through the dynamic loader's
/// search as "lib<name>.so", then "lib<name>.so.0" (code 3 "Cannot find
/// shared object: %s : %s").
QUORVANE_EXPORT SharedObjectHandle loadSharedObject(const char* name);

/// `loadSharedObject` with `directory` in place of the runtime's own.
QUORVANE_EXPORT SharedObjectHandle loadSharedObjectFrom(const std::filesystem::path& directory,
                                                        const char* name);

} // namespace quorvane
