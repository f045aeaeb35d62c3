// The primary context of each device: fetching, retain, release and reset,
// and the runtime API's hold.
//
// Retain, release and reset all run under the device's primary-context
// mutex, so a retain that races a final release either counts up before the
// release (which then does not reset) or after the reset (and so retains the
// rebuilt context); it never hands out a context that is being torn down.
// Two resets of one primary context run one after the other, so the later
// one returns only once the context has been reset.
//
// The runtime API holds the primary contexts it uses, apart from the driver
// API's retain count: a library's retain and release around the runtime's
// work must not reset the context under the runtime's memory and streams.
// Its use is a runtime-API call whose context resolves to a primary context
// (the current one, or the thread's implicit one), and cudaSetDevice,
// cudaInitDevice and the runtime's peer-access calls for the contexts they
// name; the driver API's calls hold nothing, even on the same context. A
// final release leaves a held context built and active (its count at 0); a
// reset of the context (cudaDeviceReset, cuDevicePrimaryCtxReset) ends the
// hold, and the runtime's next use takes it again. The hold is one flag,
// taken without the mutex: a runtime call racing a final release may find
// the context reset, as a retain racing it may.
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
/// Holds `context` for the runtime API and marks it active, unless it is
/// held already or is no primary context.
QUORVANE_EXPORT void holdForRuntime(CUDAContext& context);
/// Whether `context` is the primary context of its device.
QUORVANE_EXPORT bool isPrimaryContext(const CUDAContext& context);
/// Builds again a primary context whose last reset failed.
void ensurePrimaryContextBuilt(CUDAContext& context);

} // namespace quorvane
