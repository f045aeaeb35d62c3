// Stands in for a device library that registers a code object with the
// runtime while it loads, as the real ones register their kernels. The
// runtime only looks its library object up during initialization, so an
// opaque one will do.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <quorvane/library_context.h>

#include "code/code_object_registry.h"

extern "C" {
__attribute__((visibility("default"))) char __quorvane_device_library_object[8] = {};
}

namespace {

// The sample code object tests/code compiles, in the build directory the
// test's environment names. Read without build_tree.h, whose failures need
// a running test: the test that loads this library fails first when the
// variable is missing.
const std::vector<char> image = [] {
  const char* build = std::getenv("QUORVANE_TEST_BINARY_DIR");
  std::ifstream file(std::string(build ? build : "") + "/tests/code/code_objects/sample_kernels-gfx90a.o",
                     std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(file), {});
}();

[[gnu::used]] const bool registered = [] {
  quorvane::LibraryContext& context = *quorvane::LibraryContext::get(true);
  const std::uint32_t scope = context.applicationCodeObjects->nextScopeId();
  context.registerKernelElf(image.data(), image.size(), scope);
  return true;
}();

} // namespace
