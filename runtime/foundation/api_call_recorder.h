// How the call frames record a completed API call into the profile. The
// profile writer implements it; the library context holds it while profiling
// is on, and the frames test that one pointer on every call.
#pragma once

#include <cstdint>

#include <quorvane/export.h>

namespace quorvane {

class QUORVANE_EXPORT ApiCallRecorder {
public:
  /// A reading of the profile clock in its own ticks: the recorder turns
  /// readings into nanoseconds off the calling thread, which then pays for
  /// the reading alone.
  virtual std::uint64_t readClock() const = 0;
  /// Records a call of `name` (a static text) that began at `start` (a
  /// readClock value) and ended now.
  virtual void writeApiCall(const char* name, std::uint64_t start) = 0;

protected:
  ~ApiCallRecorder() = default;
};

} // namespace quorvane
