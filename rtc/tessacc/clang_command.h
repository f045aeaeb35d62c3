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

/// argv for clang, its path first.
std::vector<std::string> clangCommand(const Compilation& compilation, const Installation& installation);

} // namespace tessacc
