// What the build placed, found at run time. ctest gives every test the
// build directory (quorvane_add_test), and the tests derive from it where
// libraries, programs and generated inputs lie. Compiled in, such a path
// would make a test object differ between build directories, and the
// checking builds could not take it from the compiler cache.
#pragma once

#include <string>

namespace quorvane::test {

/// The value of `name` in the test's environment. Unset, it fails the test,
/// which must run through ctest, and is empty.
std::string testVariable(const char* name);

/// `relative` inside the build directory (QUORVANE_TEST_BINARY_DIR); empty
/// when that is unset.
std::string buildPath(const std::string& relative);

/// A code object that tests/code compiles from its kernels for the tests of
/// several folders, by file name ("sample_kernels-gfx90a.o").
std::string compiledCodeObject(const std::string& file);

} // namespace quorvane::test
