// The viewer's commands: each is one statically constructed object that
// registers itself under its name, found by the program entry through
// findSubprogram.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include <docopt/docopt.h>

namespace quorvane::profiler {

using Arguments = std::map<std::string, docopt::value>;

/// The viewer's own errors (a command that does not exist, an invalid
/// pattern): printed as "error: " and the message, status 1.
class Exception : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class Subprogram {
public:
  /// Registers the command; a name already registered keeps its first
  /// command.
  explicit Subprogram(std::string_view name);
  Subprogram(const Subprogram&) = delete;
  Subprogram& operator=(const Subprogram&) = delete;
  virtual ~Subprogram() = default;

  /// `arguments` are parsed against usage(), `globalArguments` against the
  /// program's usage text. Failures are thrown.
  virtual void run(const Arguments& arguments, const Arguments& globalArguments) = 0;
  /// The command's usage text, in docopt's syntax.
  virtual const char* usage() const = 0;

  const std::string_view name;
};

/// Throws Exception "Unknown command: <name>" for a name not registered.
Subprogram& findSubprogram(std::string_view name);

/// The program: parses the command line, runs the command and returns the
/// exit status (docopt itself ends the process for help texts, 0, and
/// command lines that do not match, 255).
int runProfiler(int argc, char** argv);

} // namespace quorvane::profiler
