// One run of an external program: arguments and standard input in, exit
// status and both outputs out.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include <quorvane/export.h>

namespace quorvane {

/// Runs a program as a child process to completion. The runtime starts its
/// toolchain programs and the symbolizer this way, and the runtime-compilation
/// library its compiler driver, so the members are read directly.
///
/// The child gets only HOME, LANG, LANGUAGE, LOGNAME and USER from our
/// environment and is searched along our PATH. With VELDO_PRINT_CMDS set the
/// command is traced on standard error (with VELDO_PRINT_CMDS_STDIN, its
/// input too). Failures are veldo::ErrorCodeException<cudaError> 304; a
/// non-zero exit status is not a failure here, callers judge it.
class QUORVANE_EXPORT ExternalProgramExecution {
public:
  /// Runs `arguments[0]` with all of `arguments` as its argument list and
  /// `input` as its standard input; returns once the child has exited.
  ExternalProgramExecution(std::span<const char* const> arguments,
                           std::span<const std::byte> input);

  /// The child's exit status, 0 to 255.
  int exitStatus = 0;
  /// Everything the child wrote to its standard output.
  std::vector<std::byte> standardOutput;
  /// Everything the child wrote to its standard error.
  std::string standardError;
};

} // namespace quorvane
