// Runs the built viewer program, with standard output to a pipe or to a
// pseudo-terminal, and collects what it printed and how it ended.
#pragma once

#include <string>
#include <vector>

namespace quorvane::testing {

struct ViewerRun {
  /// The exit status; -1 when the program did not exit normally.
  int status = -1;
  std::string out;
  std::string err;
};

/// `terminal`: standard output is a pseudo-terminal. A run that has not
/// ended after 60 seconds is killed (status -1).
ViewerRun runViewer(const std::vector<std::string>& arguments, bool terminal = false);

/// A file in the temporary folder holding `bytes`, removed by the destructor.
class TemporaryProfile {
public:
  explicit TemporaryProfile(const std::string& bytes);
  ~TemporaryProfile();
  TemporaryProfile(const TemporaryProfile&) = delete;
  TemporaryProfile& operator=(const TemporaryProfile&) = delete;
  const std::string& path() const { return file; }

private:
  std::string file;
};

} // namespace quorvane::testing
