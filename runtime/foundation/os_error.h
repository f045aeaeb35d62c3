// Failures of operating-system calls as runtime exceptions.
#pragma once

#include <driver_types.h>
#include <quorvane/export.h>

namespace quorvane {

/// For calls that return an error number: 0 returns; anything else throws
/// (code, "<text>: <system error text>").
QUORVANE_EXPORT void checkErrorNumber(int errorNumber, cudaError code, const char* text);

/// For calls that set errno: throws (code, "<text>: <text of errno>").
[[noreturn]] QUORVANE_EXPORT void throwErrno(cudaError code, const char* text);

} // namespace quorvane
