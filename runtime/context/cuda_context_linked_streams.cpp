// The non-blocking streams a derived (green) context makes on its parent.
//
// Such a stream is registered on the parent, which alone deletes it; the
// derived context only remembers it. So every use of a remembered pointer
// first checks, under the derived context's mutex and then the parent's, that
// the parent still registers the stream and that the stream still names this
// context: a stream deleted meanwhile, or another one made at the same
// address, is forgotten instead of being used.
#include <mutex>
#include <shared_mutex>

#include "context/cuda_context.h"
#include "engine/stream.h"

namespace quorvane {

bool CUDAContext::isLinkedLocked(Stream* stream) const {
  return derived->parent->streams.contains(stream) && stream->greenContext == this;
}

void CUDAContext::pruneLinkedStreamsLocked() {
  derived->streams.remove_if([this](Stream* stream) { return !isLinkedLocked(stream); });
}

std::vector<Stream*> CUDAContext::getLinkedStreams() {
  if (!derived) return {};
  std::lock_guard<std::recursive_mutex> own(mutex);
  CUDAContext& parent = *derived->parent;
  std::lock_guard<std::recursive_mutex> parentLock(parent.mutex);
  pruneLinkedStreamsLocked();
  std::vector<Stream*> linked;
  for (Stream* stream : derived->streams)
    if (!parent.pendingDestructions.contains(stream)) linked.push_back(stream);
  return linked;
}

void CUDAContext::collectStreamEvents(llvm::SmallVectorImpl<Graph::EventPtr>& events,
                                      llvm::SmallVectorImpl<std::shared_ptr<Graph::StreamFailures>>* failures) {
  auto collect = [&events, failures](Stream* stream) {
    if (Graph::EventPtr event = stream->readLastEvent()) events.push_back(std::move(event));
    if (failures) failures->push_back(stream->getFailures());
  };
  {
    // Under the stream-set lock no stream read here is deleted meanwhile;
    // only the last-event locks are taken beneath it.
    std::shared_lock streamSet(streamSetLock);
    for (Stream* stream : streams) collect(stream);
    if (!derived) return;
  }
  // The linked streams live under the mutexes; a derived context keeps its
  // `derived` for its life.
  std::lock_guard<std::recursive_mutex> own(mutex);
  std::lock_guard<std::recursive_mutex> parentLock(derived->parent->mutex);
  pruneLinkedStreamsLocked();
  for (Stream* stream : derived->streams) collect(stream);
}

void CUDAContext::unlinkStreams() noexcept {
  if (!derived) return;
  std::lock_guard<std::recursive_mutex> own(mutex);
  std::lock_guard<std::recursive_mutex> parentLock(derived->parent->mutex);
  for (Stream* stream : derived->streams) {
    if (!isLinkedLocked(stream)) continue;
    // Asked for its context, the stream is refused from now on.
    stream->greenContext = nullptr;
    stream->greenContextFlags |= Stream::greenContextLost;
  }
  derived->streams.clear();
}

} // namespace quorvane
