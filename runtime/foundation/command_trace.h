// The trace of a started child program (VELDO_PRINT_CMDS).
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace quorvane {

/// "VELDO library executing:" and the arguments, each after a blank; an empty
/// argument as "", one holding a blank, a double quote or a backslash quoted
/// with those two escaped; then a line end. With `withInput`, the input
/// follows as it is when it is all printable or white space, else
/// "<binary>\n".
std::string formatCommandTrace(std::span<const char* const> arguments,
                               std::span<const std::byte> input, bool withInput);

/// Writes the trace to standard error when VELDO_PRINT_CMDS is true, with the
/// input when VELDO_PRINT_CMDS_STDIN is true too. Both are read on each call.
void traceCommand(std::span<const char* const> arguments, std::span<const std::byte> input);

} // namespace quorvane
