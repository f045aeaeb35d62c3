// The mangled names the device library's kernels are registered under.
#pragma once

#include <string>

namespace quorvane::devlib {

/// kernel<A, B, C, D, 0, S, 1, X, S, 1>(Arguments) of copy kernel `index`.
std::string copyKernelName(unsigned index, unsigned waveSize);
/// The same template over the fill parameters.
std::string fillKernelName(unsigned index, unsigned waveSize);

inline constexpr const char* convertKernelName = "_ZN12_GLOBAL__N_121convertToDoubleKernelEPdPKf";

} // namespace quorvane::devlib
