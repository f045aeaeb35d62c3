// How the call frames record a completed API call into the profile. The
// profile writer implements it; the library context holds it while profiling
// is on, and the frames test that one pointer on every call.
#pragma once

#include <cstdint>

#include <quorvane/export.h>

namespace quorvane {

class QUORVANE_EXPORT ApiCallRecorder {
public:
  /// The profile clock in nanoseconds, absolute.
  virtual std::uint64_t getNow() const = 0;
  /// Records a call of `name` (a static text) that began at `start` (a
  /// getNow value) and ended now.
  virtual void writeApiCall(const char* name, std::uint64_t start) = 0;

protected:
  ~ApiCallRecorder() = default;
};

} // namespace quorvane
