// The exported stream functions of the veldo namespace.
#include <veldo/stream.h>

#include "foundation/library_context_access.h"
#include "context/device.h"
#include "engine/api/stream_handle.h"

namespace veldo {

// These run outside the entry points' frames: each unpins, when it returns,
// the context its stream resolution pinned.

CUstream_st* desugarStream(CUstream_st* stream) {
  // Resolves the handle, which may name a default stream, to the stream's own handle.
  quorvane::CallPinScope pins;
  return cuda::handleOf(cuda::resolveStream(stream));
}

bool isLegacyDefault(CUstream_st* stream) {
  quorvane::CallPinScope pins;
  quorvane::Stream& resolved = cuda::resolveStream(stream);
  // The legacy default stream is the one whose legacy link points back to itself.
  return resolved.getLegacyLink() == &resolved;
}

int getStreamDevice(CUstream_st* stream) {
  quorvane::CallPinScope pins;
  // The ordinal of the device that owns the stream's context.
  return static_cast<int>(cuda::contextOf(cuda::resolveStream(stream)).device->ordinal);
}

void addUserPointerToStream(const void* key, std::shared_ptr<void> value, CUstream_st* stream) {
  quorvane::CallPinScope pins;
  cuda::resolveStream(stream).setUserPointer(key, std::move(value));
}

void addUserPointerToStream(const void* key, void* pointer, CUstream_st* stream) {
  // The no-op deleter leaves the pointee to the caller: the stream holds the pointer without
  // owning it.
  addUserPointerToStream(key, std::shared_ptr<void>(pointer, [](void*) {}), stream);
}

std::shared_ptr<void> getUserPointerFromStream(const void* key, CUstream_st* stream, bool throwIfMissing) {
  quorvane::CallPinScope pins;
  // An absent key yields an empty pointer, which is returned as is unless throwIfMissing is set.
  std::shared_ptr<void> value = cuda::resolveStream(stream).getUserPointer(key);
  if (throwIfMissing && !value)
    throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "User data key not found in stream.");
  return value;
}

void removeUserKeyFromStream(const void* key, CUstream_st* stream) {
  quorvane::CallPinScope pins;
  cuda::resolveStream(stream).removeUserPointers(key, key);
}

void addShutdownFunction(std::function<void()> function) {
  // Needs no pin scope, because no stream is resolved; the function is appended to the library
  // context's shutdown list.
  quorvane::libraryContext()->shutdownFunctions.push_back(std::move(function));
}

void Hsa::enqueueStreamMemoryFence(CUstream_st* stream, hsa_fence_scope_t, hsa_signal_t waitSignal,
                                   hsa_signal_t completionSignal) {
  quorvane::CallPinScope pins;
  quorvane::Stream& resolved = cuda::resolveStream(stream);
  // The fence is built from the stream's own wait and completion signals and is queued behind the
  // stream's earlier work.
  resolved.enqueue(resolved.getMemoryFence(waitSignal, completionSignal));
}

} // namespace veldo
