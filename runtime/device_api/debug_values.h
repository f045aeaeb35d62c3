// The user debug values that device code stores in its device's library
// context block, read on the host.
#pragma once

#include <cstdint>
#include <vector>

#include <quorvane/export.h>

namespace veldo {

/// A copy of the 32 values of `device` (negative: the current device). The
/// device is set up first when it is not yet. Throws on failure.
QUORVANE_EXPORT std::vector<std::uint64_t> getDeviceUserDebugValues(int device);
/// Prints the non-zero prefix of the values to standard error.
QUORVANE_EXPORT void printDeviceUserDebugValues(int device);

} // namespace veldo
