/*
 * ScratchFolder makes a unique folder under TMPDIR, or under /tmp when TMPDIR is unset or empty,
 * and removes it with its contents on destruction.
 */
#include "scratch_folder.h"

#include <stdlib.h>

#include <cstdlib>
#include <system_error>

#include <gtest/gtest.h>

namespace quorvane::test {

ScratchFolder::ScratchFolder() {
  const char* temporary = std::getenv("TMPDIR");
  std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/quorvane_test_XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the made path.
  if (::mkdtemp(pattern.data())) {
    path_ = pattern;
  } else {
    ADD_FAILURE() << "cannot make a folder from " << pattern;
  }
}

ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  // The error_code overload keeps remove_all from throwing inside the destructor.
  std::filesystem::remove_all(path_, ignored);
}

} // namespace quorvane::test
