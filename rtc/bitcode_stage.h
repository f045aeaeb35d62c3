// Stage 1 of a compilation: the compiler driver turns the CUDA source into
// LLVM bitcode for the device.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include <quorvane/external_program_execution.h>

#include "rtc_options.h"

namespace quorvane::rtc {

/// Runs the compiler driver on `text` (the program's source with its
/// name-expression definitions) and returns the finished run. The
/// runtime's errors on the way (the toolchain, temporary files, starting
/// the driver) are code 6; a header that cannot be mounted at its include
/// name is UnmountableHeader. The mounted header files are gone on return.
ExternalProgramExecution compileToBitcode(std::string_view text, const RtcOptions& options,
                                          const std::map<std::string, std::string>& headers,
                                          const std::string& name);

} // namespace quorvane::rtc
