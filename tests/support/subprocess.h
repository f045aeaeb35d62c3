// Runs this test program again in a child process: for behaviour fixed at
// library load or by a one-time initialization that must not touch the
// parent's state. What such a child runs is a child test
// (QUORVANE_CHILD_TEST), which exists only in a child, so that the program's
// own runs neither list it nor report it skipped.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quorvane::testing {

struct ChildResult {
  bool exited = false;   ///< ended by exit; else by a signal
  int exitCode = -1;     ///< when exited
  int signal = 0;        ///< when killed by a signal
  std::string output;    ///< standard output and standard error, interleaved
};

/// Re-executes this program (the file /proc/self/exe names, also under
/// valgrind, where the child then runs natively) with
/// `--gtest_filter=<filter>`, the environment
/// of this process plus `set` (name, value) and without the names in `unset`.
/// Several threads may run children at once.
ChildResult runSelf(const std::string& filter,
                    const std::vector<std::pair<std::string, std::string>>& set,
                    const std::vector<std::string>& unset = {});

/// Expects that the child ended normally after running exactly one test,
/// which passed: a child whose filter selects no test ends normally too,
/// having asserted nothing.
void expectChildPassed(const ChildResult& result);

/// Registers `body` as the test `suite`.`name` when this process is a child
/// that runSelf started, and not at all otherwise. Returns whether it did.
bool registerChildTest(const char* suite, const char* name, const char* file, int line, void (*body)());

} // namespace quorvane::testing

/// Defines a test, as TEST does, that runs only in a child process: a
/// sibling test starts it with runSelf and a filter naming it, and asserts
/// how the child ended. Its suite is named for the parent's, with the
/// suffix Child. In the program's own runs it does not exist.
#define QUORVANE_CHILD_TEST(suite, name)                                                                       \
  static void suite##_##name##_childBody();                                                                   \
  [[maybe_unused]] static const bool suite##_##name##_childRegistered =                                       \
      ::quorvane::testing::registerChildTest(#suite, #name, __FILE__, __LINE__, &suite##_##name##_childBody); \
  static void suite##_##name##_childBody()
