// The thread state's context operations: the stack and set-device.
#include <quorvane/library_context.h>

#include "foundation/api_error.h"
#include "context/cuda_context.h"
#include "context/cuda_context_registry.h"
#include "context/device.h"
#include "foundation/initialized_context.h"
#include "foundation/thread_state.h"
#include "context/primary_context.h"

namespace quorvane {

// Each entry keeps the validity flag as a byte and the context's serial next to the pointer, or
// serial 0 when the context is null.
void ThreadState::pushContext(bool valid, CUDAContext* context) {
  contextStack.push_back({static_cast<std::uint8_t>(valid), context, context ? context->getSerial() : 0});
}

void ThreadState::setDevice(int ordinal) {
  LibraryContext& library = initializedLibraryContext();
  Device& device = *library.getDevice(ordinal);
  // Only bit 0 of enabled is tested; a device with that bit clear is refused before its primary
  // context is looked up.
  if (!(device.enabled.load(std::memory_order_acquire) & 1))
    throw ApiError(cudaErrorInvalidDevice, "%s", "Cannot use primary context for disabled device.");
  CUDAContext* context = library.getPrimaryContext(ordinal);
  holdForRuntime(*context);
  cachedPrimaryContext = context;
  ContextStackEntry entry{1, context, context->getSerial()};
  // Set-device replaces the top entry rather than pushing, so the stack's depth stays the same;
  // only an empty stack gains an entry.
  if (!contextStack.empty())
    contextStack.back() = entry;
  else
    contextStack.push_back(entry);
  // The cached stream belonged to the previous context, so clearing it makes getPerThreadStream
  // look up the new context's stream.
  perThreadStream = nullptr;
  currentContext = context;
}

Stream* ThreadState::getPerThreadStream() {
  // The cache holds only while no context was torn down since it was filled.
  if (perThreadStream && contextEpoch == quorvane::contextEpoch.load(std::memory_order_acquire))
    return perThreadStream;
  // On a miss the stream is fetched from the current context for this pthread, then cached, and
  // the thread is marked as owning per-thread streams.
  CUDAContext* context = currentContextOf(*this);
  Stream* stream = context->getPerThreadStream(pthread_self());
  perThreadStream = stream;
  ownsPerThreadStreams = 1;
  return stream;
}

} // namespace quorvane
