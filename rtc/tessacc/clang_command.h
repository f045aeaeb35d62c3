// The clang command line that carries out a tessacc compilation: clang's
// device-only compilation of CUDA (its HIP language mode) for one AMDGPU
// architecture, with the installation's device headers and the device math
// library.
#pragma once

#include <string>
#include <vector>

#include "command_line.h"
#include "installation.h"

namespace tessacc {

/// argv for clang, in three parts: what the prelude (tessacc/prelude.h, the
/// device vocabulary every program sees) can depend on, the prelude's
/// inclusion, and what cannot change the prelude's meaning.
struct ClangCommand {
  /// clang, the target, language, optimization, macros, include paths and
  /// the device math library: clang's path first.
  std::vector<std::string> setup;
  /// -include of the prelude.
  std::vector<std::string> prelude;
  /// The unit id, the overlays, the main file's name, what is included
  /// after the prelude (the options' pre-included files), the output and
  /// the input.
  std::vector<std::string> rest;

  /// setup, then `preludeArguments` (`prelude`, or another way to the same
  /// declarations), then rest.
  std::vector<std::string> arguments(const std::vector<std::string>& preludeArguments) const;
  std::vector<std::string> arguments() const { return arguments(prelude); }
};

ClangCommand clangCommand(const Compilation& compilation, const Installation& installation);

} // namespace tessacc
