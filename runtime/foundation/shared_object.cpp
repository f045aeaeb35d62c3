#include "foundation/shared_object.h"

#include <string>
#include <system_error>

#include <dlfcn.h>

#include "foundation/api_error.h"

namespace quorvane {

void SharedObjectCloser::operator()(void* handle) const noexcept {
  if (handle) dlclose(handle);
}

namespace {

/// An address inside this library. A data object, because the address of an
/// exported function may resolve to a stub in the program that calls it.
const char ownLibraryMarker = 0;

} // namespace

std::filesystem::path getOwnLibraryPath() {
  Dl_info info{};
  if (!dladdr(&ownLibraryMarker, &info) || !info.dli_fname)
    throw ApiError(cudaErrorUnknown, "%s", "dladdr failed");
  return info.dli_fname;
}

SharedObjectHandle loadSharedObject(const char* name) {
  return loadSharedObjectFrom(getOwnLibraryPath().parent_path(), name);
}

SharedObjectHandle loadSharedObjectFrom(const std::filesystem::path& directory, const char* name) {
  std::string file = "lib" + std::string(name) + ".so";
  std::filesystem::path beside = directory / file;
  std::error_code ignored;
  if (std::filesystem::exists(beside, ignored)) {
    // A library shipped beside the runtime is the one meant; a broken copy
    // there must not be silently replaced by some other system library.
    void* handle = dlopen(beside.c_str(), RTLD_LAZY);
    if (!handle)
      throw ApiError(cudaErrorInitializationError, "Cannot load shared object: %s : %s",
                     beside.c_str(), dlerror());
    return SharedObjectHandle(handle);
  }
  if (void* handle = dlopen(file.c_str(), RTLD_LAZY)) return SharedObjectHandle(handle);
  std::string versioned = file + ".0";
  if (void* handle = dlopen(versioned.c_str(), RTLD_LAZY)) return SharedObjectHandle(handle);
  throw ApiError(cudaErrorInitializationError, "Cannot find shared object: %s : %s", file.c_str(),
                 dlerror());
}

} // namespace quorvane
