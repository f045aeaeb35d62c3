/*
 * Reads test environment variables and builds paths under QUORVANE_TEST_BINARY_DIR. When a
 * variable is unset, it fails the test and returns an empty string.
 */
#include "build_tree.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace quorvane::test {

std::string testVariable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) {
    ADD_FAILURE() << name << " is not set: run the test through ctest, which sets it";
    return {};
  }
  return value;
}

std::string buildPath(const std::string& relative) {
  std::string directory = testVariable("QUORVANE_TEST_BINARY_DIR");
  // An empty directory stays empty instead of becoming "/relative", a path from the filesystem
  // root.
  return directory.empty() ? directory : directory + "/" + relative;
}

std::string compiledCodeObject(const std::string& file) { return buildPath("tests/code/code_objects/" + file); }

} // namespace quorvane::test
