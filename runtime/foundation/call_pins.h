// Objects that an entry point uses for the whole of its call.
//
// A resolution that hands out a bare reference into an object another thread
// may tear down (the default stream of a context that a reset destroys) pins
// that object; the entry point's frame unpins everything its call pinned when
// the call returns or fails. A thread that tears an object down first makes
// the object refuse new users (the caller checks that after pinning), then
// waits until no other thread pins it.
//
// A pin is a store to the calling thread's own record and a light fence; the
// wait passes the heavy fence before it reads the records
// (asymmetric_fence.h). So either the thread that tears down sees the pin,
// or the pinning thread sees the refusal it checks after pinning.
#pragma once

#include <cstdint>

#include <quorvane/export.h>

namespace quorvane {

/// Pins held by the calling thread's calls, innermost last.
QUORVANE_EXPORT extern constinit thread_local std::uint32_t callPinCount
    __attribute__((tls_model("initial-exec")));

/// Pins `object` until the calling entry point returns; a pin the call
/// already holds is not taken twice. Code 999 past a few pins per call.
QUORVANE_EXPORT void pinForCall(const void* object);
/// Unpins the pins past `mark`, the count when the frame began.
QUORVANE_EXPORT void unpinCallsFrom(std::uint32_t mark) noexcept;
/// Returns once no thread but the caller pins `object`.
QUORVANE_EXPORT void waitForCallPins(const void* object) noexcept;

/// A frame's pins: what the call pinned is unpinned when the scope ends.
class CallPinScope {
public:
  CallPinScope() noexcept : mark(callPinCount) {}
  ~CallPinScope() {
    if (callPinCount != mark) unpinCallsFrom(mark);
  }
  CallPinScope(const CallPinScope&) = delete;
  CallPinScope& operator=(const CallPinScope&) = delete;

private:
  std::uint32_t mark;
};

} // namespace quorvane
