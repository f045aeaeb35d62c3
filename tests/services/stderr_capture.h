// Captures what the code under test writes to standard error (descriptor 2).
#pragma once

#include <cstdio>
#include <string>

namespace quorvane::test {

/// Redirects descriptor 2 into a temporary file until `take` or destruction.
class StderrCapture {
public:
  StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture();

  /// Restores standard error and returns everything written meanwhile.
  std::string take();

private:
  std::FILE* file = nullptr;
  int savedFd = -1;
};

} // namespace quorvane::test
