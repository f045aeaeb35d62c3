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
/// mode never does, thread-local mode while this thread captures, global mode
/// while any global-mode capture runs in the process.
QUORVANE_EXPORT void checkNotCapturing(const char* apiName);

} // namespace quorvane
