// The prelude (tessacc/prelude.h) precompiled per architecture, so that a
// compile need not parse the device headers again: most of a small
// program's compile time goes there.
//
// The installation holds, for each architecture, the precompiled header
// built for the command line a run-time compile without options has, the
// part of that command line it was built for (its key: all but the include
// directories), and every name by which the prelude's includes could have
// found the files they read (each file's path below its search directory
// and that path's tails) or asked about them (__has_include). A compile
// uses it only when its own command line has the same key (no macro or
// language option of its own) and no header could be found in place of
// one the prelude includes: none the program mounts has one of those base
// names, and none of its include directories holds a file by one of those
// names. Include directories are searched before the installation's
// headers and the system's, so a file there is all that could change what
// the prelude's includes find; where there is none, they find what they
// found when it was built. clang itself checks that no file the prelude
// read has changed since, and a compile it refuses for any reason runs
// again without the precompiled form. So the precompiled prelude never
// changes what a compile produces.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "clang_command.h"
#include "command_line.h"
#include "installation.h"

namespace tessacc {

/// The compilation the runtime-compilation library asks for when the
/// program gives no options: the one whose prelude is precompiled.
Compilation defaultRuntimeCompilation(std::string_view arch, std::string_view cudaPath);

/// Builds the precompiled prelude of the compilation's architecture for its
/// command line into the installation. Throws std::runtime_error.
void precompilePrelude(const Compilation& compilation, const Installation& installation);

/// The arguments that give `command` the prelude from its precompiled form,
/// or empty, with the reason in `whyNot`, when that cannot stand for it.
std::vector<std::string> precompiledPreludeArguments(const ClangCommand& command, const Compilation& compilation,
                                                     const Installation& installation, std::string& whyNot);

} // namespace tessacc
