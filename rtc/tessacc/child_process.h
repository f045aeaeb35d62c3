// The programs tessacc runs (clang), and the temporary files it hands them.
#pragma once

#include <string>
#include <vector>

namespace tessacc {

/// A file in the temporary directory, removed when the object goes.
class TemporaryPath {
public:
  /// Throws std::runtime_error when the file cannot be created.
  TemporaryPath();
  TemporaryPath(const TemporaryPath&) = delete;
  TemporaryPath& operator=(const TemporaryPath&) = delete;
  ~TemporaryPath();
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

/// Where a child's standard streams go: tessacc's own unless a file is named.
struct Redirection {
  /// Standard input read from this file.
  const std::string* input = nullptr;
  /// Standard error written to this file.
  const std::string* errors = nullptr;
};

/// Runs `command` (its program's path first) and waits for it; its exit
/// status, 127 when it cannot be started, 128 + the signal when one ended it.
int run(const std::vector<std::string>& command, Redirection redirection = {});

/// Copies tessacc's standard input into `file` and returns its bytes.
/// Throws std::runtime_error.
std::string saveStandardInput(const std::string& file);

/// The bytes of `file`; empty when it cannot be read.
std::string readFile(const std::string& file);

} // namespace tessacc
