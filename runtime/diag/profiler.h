// The profile recorder the library context owns while VELDO_PROFILE is set:
// what to record, the writer, and the stream numbering.
#pragma once

#include <atomic>
#include <cstdint>

#include <quorvane/export.h>

#include "diag/profiler_output.h"

namespace quorvane {

class LibraryContext;

class QUORVANE_EXPORT Profiler {
public:
  /// Writes the profile to `path`. With memory-operation profiling, DMA
  /// copies are timed from now on; when that cannot be switched on (code 3)
  /// the profile is closed first, holding only End.
  explicit Profiler(const char* path);

  /// VELDO_PROFILE_KERNELS (default on).
  bool profileKernels;
  /// VELDO_PROFILE_MEMOPS (default on).
  bool profileMemops;
  ProfilerOutput output;
  /// Each stream created while profiling takes the next id.
  std::atomic<std::uint64_t> nextStreamId{0};
};

/// A device index described from the library context's device list; code
/// 101 "Device ID %i is out of range (%lu devices)" for an unknown one.
QUORVANE_EXPORT ProfileDeviceInfo describeProfiledDevice(std::int32_t index);

/// Before the process ends abnormally (a GPU fault, a queue error): has
/// what the profiler recorded written out, without End. Never throws.
void flushProfileBeforeAbnormalEnd() noexcept;

/// Initialization step: with VELDO_PROFILE set (even empty), creates the
/// profiler, lets the call frames record into it, and closes the profile
/// when the process exits normally. The profiler is never freed: work that
/// completes on other threads during the exit still finds it.
void startProfiling(LibraryContext& context);

} // namespace quorvane
