// The unit id clang gives a compile (its -cuid). It lands in the output: it
// names the module's __hip_cuid_ variable and the variables relocatable code
// externalizes. So it is a function of what the compile reads, never of
// chance or of where the input lay: the same source, headers and options
// give the same bytes (caches keyed by content rely on it), while units
// that differ, which may be linked together, get different ids.
#pragma once

#include <string>
#include <string_view>

#include "command_line.h"

namespace tessacc {

/// From -frandom-seed when one is given (FNV-1a of its text); else a digest
/// of the arguments that say what is compiled (Compilation::identity), of
/// the files each overlay mounts (their mounted names and bytes, not the
/// paths behind them) and of `source`. Sixteen hexadecimal digits.
std::string unitId(const Compilation& compilation, std::string_view source);

} // namespace tessacc
