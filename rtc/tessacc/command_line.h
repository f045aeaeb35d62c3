// tessacc's command line: the options of runtime compilation, each
// translated into what clang's device compilation for AMDGPU takes.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace tessacc {

/// A command line tessacc refuses; the text says why.
class UsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

/// How the device math library is linked (its oclc control libraries).
struct DeviceMath {
  bool flushDenormals = false;
  bool correctlyRoundedSqrt = true;
  bool unsafe = false;
};

struct Compilation {
  /// The AMDGPU architecture (gfx...), required.
  std::string arch;
  /// "-" reads standard input.
  std::string input = "-";
  /// "-" writes standard output.
  std::string output = "-";
  /// -S: textual IR instead of bitcode.
  bool textualIr = false;
  /// -rdc=true: relocatable device code, linked with other modules later;
  /// otherwise the program is whole and every device symbol it uses must
  /// be defined in it (-fcuda-rdv).
  bool relocatable = false;
  /// -fcuda-device-side-default: unannotated functions are device functions.
  bool deviceDefault = false;
  /// --cuda-path: the installation whose include directory holds the
  /// device headers and whose share/veldo the compute-capability map.
  std::string cudaPath;
  DeviceMath math;
  /// Translated options whose order matters to clang (-I, -D, -U,
  /// -include, -std, debug information, warnings, -O, LTO), in order.
  std::vector<std::string> clangOptions;
};

/// Parses argv[1..argc); throws UsageError.
Compilation parseCommandLine(int argc, const char* const* argv);

/// The options tessacc takes, one a line, for --help.
std::string optionSummary();

} // namespace tessacc
