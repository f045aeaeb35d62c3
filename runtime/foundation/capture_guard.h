// The check that non-capturable entry points make first.
#pragma once

#include <atomic>
#include <cstdint>

#include <quorvane/export.h>

namespace quorvane {

/// Stream captures running in global mode, process-wide; maintained by the
/// stream-capture code.
QUORVANE_EXPORT extern std::atomic<std::uint32_t> globalModeCaptureCount;

/// Throws code 900 "<apiName>: disallowed due to ongoing graph capture
/// operations" when the thread's capture mode forbids the call now: relaxed
/// mode never does, thread-local mode while this thread captures in
/// thread-local mode, global mode then too and while any global-mode capture
/// runs in the process.
/// A refusal also invalidates the captures that caused it.
QUORVANE_EXPORT void checkNotCapturing(const char* apiName);

class ThreadState;

/// Carried out by the stream-capture code: invalidates the captures that
/// make the guard refuse calls on a thread in capture mode `mode` (those
/// counted on `state`, and in global mode every global-mode one).
void invalidateCapturesRefusing(std::uint32_t mode, ThreadState& state) noexcept;
/// Carried out by the stream-capture code when a thread that still counts
/// thread-local captures ends: they stop pointing at its record.
void forgetCapturingThread(ThreadState& state) noexcept;

} // namespace quorvane
