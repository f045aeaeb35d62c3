// tessacc's command line: the options of runtime compilation, each
// translated into what clang's device compilation for AMDGPU takes.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace tessacc {

/// A command line tessacc refuses; the text says why. tessacc then exits
/// with refusedCommandLine (driver_interface.h).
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
  /// -O0 ... -O3.
  int optLevel = 3;
  /// -flto: the module is optimized for a later link-time optimization.
  bool linkTimeOptimization = false;
  /// -maxrregcount: the registers a work-item may use; 0 for no limit.
  unsigned maxRegisters = 0;
  /// -frandom-seed: the unit id derives from it instead of the input.
  std::string randomSeed;
  /// -opt-info=inline: a remark on standard error for every inlined call.
  bool inlineRemarks = false;
  /// --cuda-path: the installation whose include directory holds the
  /// device headers and whose share/veldo the compute-capability map.
  std::string cudaPath;
  /// -std: the language standard clang compiles.
  std::string standard = "c++17";
  /// -ivfsoverlay: the file-system overlays that mount headers.
  std::vector<std::string> overlays;
  /// -Xclang -main-file-name -Xclang NAME: the source's name in the module.
  std::string mainFileName;
  /// -include: files included before the source, after the prelude.
  std::vector<std::string> preIncludes;
  DeviceMath math;
  /// Translated options whose order matters to clang (-I, -D, -U, debug
  /// information, warnings, remarks), in order.
  std::vector<std::string> clangOptions;
  /// --prelude-report: say on standard error whether the precompiled
  /// prelude stands for the prelude, and why not.
  bool reportPrelude = false;
  /// Lines for standard error: what an option does differently here.
  std::vector<std::string> warnings;
  /// The arguments that say what is compiled, as given and in order: every
  /// option but the output's and the overlays' paths (unit_id.h).
  std::vector<std::string> identity;
  /// clang's unit id (-cuid), set once the input has been read.
  std::string unitId;
};

/// Parses argv[1..argc); throws UsageError.
Compilation parseCommandLine(int argc, const char* const* argv);

/// The options tessacc takes, one a line, for --help.
std::string optionSummary();

} // namespace tessacc
