// Stream functions for applications and libraries built for this runtime.
//
// They run without an API-call frame: a failure reaches the caller as a
// veldo::ErrorCodeException<cudaError> and nothing is logged.
#pragma once

#include <functional>
#include <memory>

#include <cuda.h>
#include <hsa/hsa.h>
#include <quorvane/export.h>
#include <veldo/exception.h>

namespace veldo {

/// The stream object behind a handle: 2 is the calling thread's per-thread
/// default stream, 0 and 1 the current context's legacy default stream; any
/// other handle is returned unchanged.
QUORVANE_EXPORT CUstream_st* desugarStream(CUstream_st* stream);
/// Whether the handle names its context's legacy default stream.
QUORVANE_EXPORT bool isLegacyDefault(CUstream_st* stream);
/// The ordinal of the stream's device.
QUORVANE_EXPORT int getStreamDevice(CUstream_st* stream);

/// Keyed user data that lives as long as the stream (or until removed).
/// Values are released under the stream's lock: a value's deleter must not
/// use the same stream.
QUORVANE_EXPORT void addUserPointerToStream(const void* key, std::shared_ptr<void> value, CUstream_st* stream);
/// The same for a pointer the stream never frees.
QUORVANE_EXPORT void addUserPointerToStream(const void* key, void* pointer, CUstream_st* stream);
/// The key's value; with `throwIfMissing`, code 1 "User data key not found
/// in stream." when there is none (or it is null).
QUORVANE_EXPORT std::shared_ptr<void> getUserPointerFromStream(const void* key, CUstream_st* stream,
                                                              bool throwIfMissing);
QUORVANE_EXPORT void removeUserKeyFromStream(const void* key, CUstream_st* stream);

/// Runs `function` when the library shuts down, last added first. Not safe
/// against concurrent calls.
QUORVANE_EXPORT void addShutdownFunction(std::function<void()> function);

namespace Hsa {
/// A barrier in stream order that waits for `waitSignal` and decrements
/// `completionSignal` when done; `scope` is not used.
QUORVANE_EXPORT void enqueueStreamMemoryFence(CUstream_st* stream, hsa_fence_scope_t scope, hsa_signal_t waitSignal,
                                              hsa_signal_t completionSignal);
} // namespace Hsa

} // namespace veldo
