// The engine's streams as the context's registry sees them.
#include "context/cuda_context_streams.h"

#include <mutex>

#include <llvm/ADT/SmallVector.h>

#include "context/cuda_context.h"
#include "context/device.h"
#include "foundation/library_context_access.h"
#include "diag/profiler.h"
#include "engine/event_failure.h"
#include "engine/stream.h"

namespace quorvane {
namespace {

void prepare(CUDAContext& context) { context.device->lazyInitialize(); }

Stream* construct(CUDAContext& context, bool blocking) {
  auto* stream = new Stream(context, context.device, blocking ? 0 : Stream::nonBlockingFlag);
  // Profile records name their stream by this number.
  if (Profiler* profiler = libraryContext()->profiler)
    stream->id = profiler->nextStreamId.fetch_add(1, std::memory_order_relaxed);
  return stream;
}

void destroy(Stream* stream) { delete stream; }

void setLegacyLink(Stream& stream, Stream* legacy) { stream.setLegacyLink(legacy); }

/// The stream's work including its side chains (staging, unpinning).
Graph::EventPtr allWork(Stream& stream) {
  std::lock_guard<ByteSpinLock> lock(stream.getWorkLock());
  return stream.lastEvent(false, true);
}

bool finishAndCheckIdle(Stream& stream) {
  if (stream.isCapturing()) abandonCapture(stream);
  return allWork(stream)->isDone();
}

/// Called under the context's mutex: the last-event lock is the only stream
/// lock that may be taken there.
bool isIdle(Stream& stream) { return stream.readLastEvent()->isDone(); }

void destroyAfterWork(CUDAContext& context, Stream& stream) {
  stream.addDeletion([&context, &stream] { context.destroyStream(&stream); });
}

void synchronize(CUDAContext& context) {
  llvm::SmallVector<Graph::EventPtr, 8> events;
  llvm::SmallVector<std::shared_ptr<Graph::StreamFailures>, 8> failures;
  context.collectStreamEvents(events, &failures);
  // Every stream is waited for before a failure is reported, so the
  // context is idle whatever the outcome. The synchronization reports the
  // failures of all of them: each stream's, once; then the traps of the
  // other contexts whose work they waited for.
  for (const Graph::EventPtr& event : events) event->wait();
  Graph::Failure first;
  TrapSources traps;
  for (const std::shared_ptr<Graph::StreamFailures>& stream : failures) {
    if (Graph::Failure failure = stream->take(); failure && !first) first = std::move(failure);
    addTrapSources(traps, stream->takeTraps());
  }
  if (first) throw *first;
  reportTraps(traps);
}

/// Replaced only by tests; read on stream paths, which copy nothing from it
/// but function pointers.
ContextStreamHooks installedHooks{prepare,    construct,        destroy,    setLegacyLink, finishAndCheckIdle,
                                  isIdle,     destroyAfterWork, synchronize};
std::mutex installMutex;

} // namespace

const ContextStreamHooks& contextStreamHooks() { return installedHooks; }

ContextStreamHooks installContextStreamHooks(const ContextStreamHooks& hooks) {
  std::lock_guard<std::mutex> lock(installMutex);
  ContextStreamHooks previous = installedHooks;
  installedHooks = hooks;
  return previous;
}

} // namespace quorvane
