// Runs this test program again in a child process: for behaviour fixed at
// library load or by a one-time initialization that must not touch the
// parent's state.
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

} // namespace quorvane::testing
