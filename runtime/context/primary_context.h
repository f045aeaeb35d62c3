// The primary context of each device: fetching, retain, release and reset.
//
// Retain, release and reset all run under the device's primary-context
// mutex, so a retain that races a final release either counts up before the
// release (which then does not reset) or after the reset (and so retains the
// rebuilt context); it never hands out a context that is being torn down.
// Two resets of one primary context run one after the other, so the later
// one returns only once the context has been reset.
#pragma once

#include <cstdint>

#include <quorvane/export.h>

namespace quorvane {

class CUDAContext;
class Device;

/// State of a device's primary context as the primary-context API sees it.
struct PrimaryContextState {
  std::uint32_t flags = 0;
  bool active = false;
};

/// Fetches the primary context (built if needed), counts it up and marks it
/// active.
QUORVANE_EXPORT CUDAContext* retainPrimaryContext(int ordinal);
/// Counts down; the final release resets the context inactive. With
/// `strict`, a release without a retained context is code 201.
QUORVANE_EXPORT void releasePrimaryContext(int ordinal, bool strict);
/// Resets the context inactive when it is in use.
QUORVANE_EXPORT void resetPrimaryContext(int ordinal);
/// Resets `context` (the primary context of its device) under the device's
/// primary-context mutex; `clearActive` as CUDAContext::reset.
QUORVANE_EXPORT void resetPrimaryContextOf(CUDAContext& context, bool clearActive);
QUORVANE_EXPORT PrimaryContextState primaryContextState(int ordinal);
/// Whether `context` is the primary context of its device.
QUORVANE_EXPORT bool isPrimaryContext(const CUDAContext& context);
/// Builds again a primary context whose last reset failed.
void ensurePrimaryContextBuilt(CUDAContext& context);

} // namespace quorvane
