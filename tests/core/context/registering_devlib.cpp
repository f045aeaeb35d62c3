// Stands in for a device library that registers a code object with the
// runtime while it loads, as the real ones register their kernels. The
// runtime only looks its library object up during initialization, so an
// opaque one will do.
#include <fstream>
#include <iterator>
#include <vector>

#include <quorvane/library_context.h>

#include "code/code_object_registry.h"

extern "C" {
__attribute__((visibility("default"))) char __quorvane_device_library_object[8] = {};
}

namespace {

const std::vector<char> image = [] {
  std::ifstream file(QUORVANE_TEST_CODE_OBJECT, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(file), {});
}();

[[gnu::used]] const bool registered = [] {
  quorvane::LibraryContext& context = *quorvane::LibraryContext::get(true);
  const std::uint32_t scope = context.applicationCodeObjects->nextScopeId();
  context.registerKernelElf(image.data(), image.size(), scope);
  return true;
}();

} // namespace
