// What the runtime-compilation library and tessacc agree on beyond the
// option names: the exit status of a refused command line, and the macros
// every run-time compile gets (tessacc precompiles its prelude for them).
#pragma once

namespace tessacc {

/// tessacc's exit status when the options are wrong (an option it does not
/// take, a malformed or missing value); any other non-zero status means the
/// program does not compile.
inline constexpr int refusedCommandLine = 2;

/// The macro options of every compile of the runtime-compilation library,
/// in the order it passes them.
inline constexpr const char* runtimeCompilationMacros[] = {"-D__CUDACC_RTC__=1", "-D__CUDACC_RTC_INT128__=1",
                                                           "-U__NVCC__"};

} // namespace tessacc
