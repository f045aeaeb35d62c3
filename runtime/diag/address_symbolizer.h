// Source lines of a program counter in a loaded code object, from the
// external llvm-symbolizer.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <quorvane/export.h>

#include "code/linked_symbol.h"

namespace quorvane {

/// The toolchain's llvm-symbolizer (PREFIX/llvm/bin beside the runtime's
/// lib directory), else the first one on PATH; code 221 when neither exists.
QUORVANE_EXPORT std::filesystem::path findLlvmSymbolizer();

/// The lines the symbolizer answers for a symbolizer answer: one per frame,
/// innermost first. An answer that names neither a function nor a source
/// location (every frame "?? at ??:...") is code 999.
QUORVANE_EXPORT std::vector<std::string> backtraceLines(std::string_view answer);

/// Runs the symbolizer on the symbol's code object, fed on its standard
/// input, for the program counter's offset in the symbol's section. A
/// failing run, or one that cannot place the address, is code 999.
QUORVANE_EXPORT std::vector<std::string> symbolizeAddress(const CodeSymbolInfo& symbol);

} // namespace quorvane
