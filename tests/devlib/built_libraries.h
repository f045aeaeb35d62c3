// The device libraries of this build, loaded as the runtime loads them.
#pragma once

#include <dlfcn.h>

#include <sstream>
#include <string>
#include <vector>

#include "build_tree.h"

namespace quorvane::test {

/// Every architecture the build made a library for.
inline std::vector<std::string> builtArchitectures() {
  std::vector<std::string> names;
  std::istringstream list(QUORVANE_TEST_DEVICE_ARCHITECTURES);
  for (std::string name; std::getline(list, name, ',');) names.push_back(name);
  return names;
}

/// Loads the architecture's library from the build's library directory;
/// null (with dlerror() set) when it cannot be loaded.
inline void* openBuiltLibrary(const std::string& arch) {
  const std::string path = buildPath("lib/libquorvane_" + arch + ".so");
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

} // namespace quorvane::test
