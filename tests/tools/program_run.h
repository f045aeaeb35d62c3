// Runs a program of the build tree as a user starts it, with the machine
// its environment describes, and collects what it prints on each stream.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quorvane::testing {

struct ProgramStart {
  /// A path, or with `searchPath` a bare name looked up along it.
  std::string program;
  std::vector<std::string> arguments;  ///< after the program name
  /// Set in the child's environment (on top of this process's).
  std::vector<std::pair<std::string, std::string>> environment;
  std::string searchPath;        ///< the child's PATH, when not empty
  std::string workingDirectory;  ///< the child's, when not empty
  /// Run as an unprivileged user (nobody) when this process is root.
  bool unprivileged = false;
};

struct ProgramRun {
  int status = -1;  ///< exit status; -1 when ended by a signal
  std::string output;
  std::string error;
};

ProgramRun runProgram(const ProgramStart& start);

/// The name of the user an unprivileged run runs as, and a group it is not
/// in; empty when there is none.
std::string unprivilegedUserName();
std::string groupOutsideUnprivilegedUser();

} // namespace quorvane::testing
