// The options of one nvrtcCompileProgram call, translated from the
// caller's option strings.
#pragma once

#include <vector>

#include <quorvane/toolchain.h>

namespace quorvane::rtc {

/// Begins with the toolchain's compilation options, so that the record is
/// handed to libquorvane as such: `arch` (an AMD architecture; empty for
/// the current device's) and `optLevel`, always 3.
struct RtcOptions : Toolchain::CompilationOptions {
  /// Options for the compiler driver, unchanged and in the caller's order;
  /// they point into the caller's array and live as long as the call.
  std::vector<const char*> passthrough;
  /// -dlto: relocatable device code for link-time optimization.
  bool dlto = false;
  /// -default-device: unannotated functions are device functions.
  bool defaultDevice = false;
};

/// Translates the options; code 5 for a missing or malformed value and for
/// an NVIDIA architecture the compute-capability map cannot place. The
/// array holds `count` non-null entries.
RtcOptions parseRtcOptions(int count, const char* const* options);

} // namespace quorvane::rtc
