// The context's registry of streams: creation, the legacy and per-thread
// default streams, destruction and synchronization.
//
// Registration decides destruction: a stream is deleted only by the caller
// that removes it from `streams`, and queued for destruction only by the
// caller that enters it in `pendingDestructions`, both under `mutex`. So a
// stream that both the context's teardown and a thread's exit reach is
// deleted exactly once, and a pointer to a stream that is already gone is
// never dereferenced (it is only looked up in the sets).
#include <mutex>

#include "foundation/api_error.h"
#include "foundation/handle_store.h"
#include "context/cuda_context.h"
#include "context/cuda_context_streams.h"
#include "context/device.h"
#include "foundation/library_context_access.h"
#include "engine/stream.h"

namespace quorvane {
namespace {

const ContextStreamHooks& requireStreams() {
  const ContextStreamHooks& hooks = contextStreamHooks();
  if (!hooks.construct || !hooks.destroy)
    throw ApiError(cudaErrorNotSupported, "%s", "Streams are not available in this build");
  return hooks;
}

} // namespace

void CUDAContext::prepareStreams() {
  // The device's set-up takes its own locks: never under the context mutex.
  if (auto prepare = contextStreamHooks().prepare) prepare(*this);
}

Stream* CUDAContext::getLegacyStream() {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (legacyStream) return legacyStream;
  }
  prepareStreams();
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (legacyStream) return legacyStream;
  const ContextStreamHooks& hooks = requireStreams();
  Stream* stream = hooks.construct(*this, true);
  insertStream(stream);
  legacyStream = stream;
  if (hooks.setLegacyLink) {
    hooks.setLegacyLink(*stream, stream);
    for (Stream* blocking : blockingStreams) hooks.setLegacyLink(*blocking, stream);
  }
  return stream;
}

void CUDAContext::insertStream(Stream* stream) {
  std::lock_guard streamSet(streamSetLock);
  streams.insert(stream);
}

Stream* CUDAContext::createStreamImpl(bool blocking, bool lock) {
  const ContextStreamHooks& hooks = requireStreams();
  std::unique_lock<std::recursive_mutex> guard(mutex, std::defer_lock);
  if (lock) guard.lock();
  // A stream made while the context is torn down would outlive it.
  if (resetting.load(std::memory_order_acquire))
    throw ApiError(cudaErrorContextIsDestroyed, "%s", "The context is being destroyed");
  Stream* stream = hooks.construct(*this, blocking);
  insertStream(stream);
  if (blocking) {
    if (legacyStream && hooks.setLegacyLink) hooks.setLegacyLink(*stream, legacyStream);
    blockingStreams.insert(stream);
  }
  return stream;
}

Stream* CUDAContext::createStream(bool blocking) {
  prepareStreams();
  if (!derived || blocking) return createStreamImpl(blocking, true);
  // A derived context's non-blocking streams live on its parent.
  std::lock_guard<std::recursive_mutex> own(mutex);
  CUDAContext& parent = *derived->parent;
  std::lock_guard<std::recursive_mutex> parentLock(parent.mutex);
  Stream* stream = parent.createStreamImpl(false, false);
  stream->greenContext = this;
  derived->streams.insert(stream);
  return stream;
}

void CUDAContext::destroyStream(Stream* stream) {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (derived && derived->streams.erase(stream)) {
      derived->parent->destroyStream(stream);
      return;
    }
    // Whoever removes the stream from the registry deletes it.
    std::unique_lock streamSet(streamSetLock);
    if (!streams.erase(stream)) return;
    streamSet.unlock();
    blockingStreams.erase(stream);
    for (auto entry = perThreadStreams.begin(); entry != perThreadStreams.end();)
      entry = entry->second == stream ? perThreadStreams.erase(entry) : std::next(entry);
  }
  contextStreamHooks().destroy(stream);
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    pendingDestructions.erase(stream);
  }
  destructionDone.notify_all();
}

void CUDAContext::retireStreamHandles() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  for (Stream* stream : streams) retireHandle(stream, HandleKind::stream);
}

void CUDAContext::destroyStreamWhenIdle(Stream& stream) {
  std::size_t pending = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!streams.contains(&stream) || !pendingDestructions.emplace(&stream, 1).second) return;
    pending = pendingDestructions.size();
  }
  const ContextStreamHooks& hooks = contextStreamHooks();
  if (!hooks.finishAndCheckIdle || !hooks.destroyAfterWork || hooks.finishAndCheckIdle(stream)) {
    destroyStream(&stream);
    return;
  }
  hooks.destroyAfterWork(*this, stream);
  if (pending > maxPendingDestructions) {
    std::unique_lock<std::recursive_mutex> lock(mutex);
    destructionDone.wait(lock, [&] { return !pendingDestructions.contains(&stream); });
  }
}

Stream* CUDAContext::getPerThreadStream(pthread_t thread) {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto entry = perThreadStreams.find(thread);
    if (entry != perThreadStreams.end()) return entry->second;
  }
  prepareStreams();
  std::lock_guard<std::recursive_mutex> lock(mutex);
  auto entry = perThreadStreams.find(thread);
  if (entry != perThreadStreams.end()) return entry->second;
  Stream* stream = createStreamImpl(true, false);
  perThreadStreams.emplace(thread, stream);
  return stream;
}

void CUDAContext::releasePerThreadStream(pthread_t thread) {
  Stream* stream = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto entry = perThreadStreams.find(thread);
    if (entry == perThreadStreams.end()) return;
    stream = entry->second;
    perThreadStreams.erase(entry);
  }
  destroyStreamWhenIdle(*stream);
}

Stream* CUDAContext::acquireHelperStream(const std::shared_ptr<void>& owner) {
  prepareStreams();
  std::lock_guard<std::recursive_mutex> lock(mutex);
  const ContextStreamHooks& hooks = requireStreams();
  for (LentStream& lent : lentStreams) {
    if (!lent.owner.expired()) continue;
    if (hooks.isIdle && hooks.isIdle(*lent.stream)) {
      lent.owner = owner;
      return lent.stream;
    }
  }
  Stream* stream = createStreamImpl(false, false);
  lentStreams.push_back({stream, owner});
  return stream;
}

std::vector<Stream*> CUDAContext::getStreams() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  return std::vector<Stream*>(streams.begin(), streams.end());
}

void CUDAContext::collectBlockingStreamEvents(llvm::SmallVectorImpl<Graph::EventPtr>& events) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  for (Stream* stream : blockingStreams)
    if (Graph::EventPtr event = stream->readLastEvent()) events.push_back(std::move(event));
}

Stream* CUDAContext::acquireHelperStreamOn(std::uint32_t ordinal, const std::shared_ptr<char>& owner) {
  // Never from a context an application can reset or destroy (this one, or
  // the device's primary context): the helper outlives such a teardown in
  // the stream that holds it, and work planned on it may still run.
  return libraryContext()->getInternalContext(static_cast<int>(ordinal))->acquireHelperStream(owner);
}

Stream* CUDAContext::legacyStreamFor(CUDAContext* memoryContext, std::uint32_t ordinal) {
  // Memory lives as long as its context: freeing the context frees it.
  CUDAContext* context = memoryContext && memoryContext->device->ordinal == ordinal
                             ? memoryContext
                             : libraryContext()->getPrimaryContext(static_cast<int>(ordinal));
  return context->getLegacyStream();
}

bool CUDAContext::syncsMemoryOperations() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  return (deviceFlags & CU_CTX_SYNC_MEMOPS) != 0;
}

void CUDAContext::destroyStreams() {
  std::vector<Stream*> collected;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (Stream* stream : streams)
      if (!pendingDestructions.contains(stream) && stream != legacyStream) collected.push_back(stream);
    // Last: the destruction of a blocking stream with pending work is
    // ordered behind the legacy stream, which must still be there.
    if (legacyStream && !pendingDestructions.contains(legacyStream)) collected.push_back(legacyStream);
  }
  for (Stream* stream : collected) destroyStreamWhenIdle(*stream);
  std::unique_lock<std::recursive_mutex> lock(mutex);
  destructionDone.wait(lock, [&] { return pendingDestructions.empty(); });
}

void CUDAContext::synchronize() {
  if (auto synchronizeStreams = contextStreamHooks().synchronize) synchronizeStreams(*this);
  // Without the engine no stream exists, so there is no work to wait for.
}

} // namespace quorvane
