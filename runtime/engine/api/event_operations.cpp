#include "engine/api/event_operations.h"

#include <cstring>
#include <memory>
#include <mutex>

#include <llvm/ADT/SmallVector.h>

#include "foundation/library_context_access.h"
#include "context/context_use.h"
#include "engine/cuda_event.h"
#include "engine/event_failure.h"
#include "engine/event_times.h"
#include "engine/scheduler.h"
#include "engine/stream_context.h"
#include "engine/stream_work.h"
#include "engine/trap_sources.h"

namespace veldo::cuda {

using quorvane::ApiError;
namespace Graph = quorvane::Graph;

namespace {

constexpr unsigned knownEventFlags = 8;
constexpr unsigned recordExternalFlag = 1;

/// The thread's context: traps found on the device are reported by waits.
void checkCallingContextTraps() { callingThreadContext()->checkDeviceTraps(); }

/// Traps of the calling thread's context, then of the contexts the event's
/// work ran in (`traps`): another device's, with that device's stream or
/// event waited for.
void checkTrapsOfRecord(std::span<const quorvane::TrapSource> traps) {
  quorvane::TrapSources others;
  {
    quorvane::ContextUse calling = callingThreadContext();
    calling->checkDeviceTraps();
    quorvane::addTrapSources(others, traps, calling->trapSource());
  }
  quorvane::reportTraps(others);
}

/// `followed`: the other work the completion follows, whose failures a wait
/// on the event reports; `traps`: the contexts whose traps it reports.
void recordCompletion(CUevent_st& event, Graph::Scheduler& scheduler, Graph::EventPtr completion,
                      llvm::SmallVectorImpl<Graph::EventPtr>&& followed, quorvane::TrapSources&& traps) {
  if (event.block)
    quorvane::handleIpcEventRecord(event, scheduler, completion);
  else
    quorvane::setEventCompletion(event, scheduler, std::move(completion), std::move(followed), std::move(traps));
}

/// Once the event's work is done: throws the first failure of that work not
/// reported yet (its stream's, or that of the work it followed), or a trap
/// or failed assertion of the calling thread's context or of the contexts
/// that work ran in, as a wait on the stream would.
void reportFailureOfRecord(const Graph::Event& completion, const llvm::SmallVectorImpl<Graph::EventPtr>& followed,
                           std::span<const quorvane::TrapSource> traps) {
  if (Graph::Failure failure = Graph::takeFirstFailure(completion.takeFailureForWaiters(), followed)) throw *failure;
  checkTrapsOfRecord(traps);
}

} // namespace

void eventCreate(CUevent* out, unsigned flags) {
  if (flags >= knownEventFlags) throw ApiError(cudaErrorInvalidValue, "%s", "flags are invalid");
  if ((flags & CUevent_st::interprocessFlag) && !(flags & CUevent_st::disableTimingFlag))
    throw ApiError(cudaErrorInvalidValue, "%s", "cudaEventInterprocess requires cudaEventDisableTiming");
  if (!out) throw ApiError(cudaErrorInvalidValue, "%s", "event == nullptr");
  auto event = std::make_unique<CUevent_st>();
  event->timing = !(flags & CUevent_st::disableTimingFlag);
  event->interprocess = (flags & CUevent_st::interprocessFlag) != 0;
  if (event->interprocess) event->block = quorvane::IpcEventBlock::create();
  *out = event.release();
}

void eventDestroy(CUevent event) {
  if (!event) return;
  // One of two racing destroys wins; the other is refused.
  if (!quorvane::retireHandle(event, quorvane::HandleKind::event))
    quorvane::refuseHandle("event", quorvane::HandleKind::event);
  if (event->captureGraph) quorvane::forgetEventCapture(*event);
  // Record closures and waits that still use an interprocess block hold
  // their own reference to it; the segment is detached after the last.
  delete event;
}

/// Work on the legacy stream waits for the blocking streams' earlier work,
/// work on a blocking stream for the legacy stream's, and so does an event
/// recorded there: while any of that is pending, an empty step enqueued
/// first carries the wait (enqueue applies the rule). Appends to `followed`
/// the other streams' last events, done or not: the record covers their
/// work.
void applyLegacyRule(quorvane::Stream& stream, llvm::SmallVectorImpl<Graph::EventPtr>& followed) {
  quorvane::Stream* legacy = stream.getLegacyLink();
  if (!legacy) return;
  const std::size_t first = followed.size();
  if (legacy == &stream)
    stream.getOwner().collectBlockingStreamEvents(followed);
  else
    followed.push_back(legacy->readLastEvent());
  for (const Graph::EventPtr& pending : llvm::drop_begin(followed, first))
    if (pending && !pending->isDone()) {
      stream.enqueue(quorvane::StreamWork::empty(stream.getScheduler(), "event record's wait"));
      return;
    }
}

void recordOnStream(CUevent_st& event, quorvane::Stream& stream) {
  if (event.captureGraph) quorvane::forgetEventCapture(event);
  llvm::SmallVector<Graph::EventPtr, 2> followed;
  applyLegacyRule(stream, followed);
  Graph::EventPtr completion;
  quorvane::TrapSources traps;
  {
    std::lock_guard<quorvane::ByteSpinLock> lock(stream.getWorkLock());
    completion = stream.lastEvent(false, true);
    // A timed record needs a timed completion only while work is pending;
    // an idle stream's record gets a fresh stamped event instead.
    if (event.timing && !completion->isDone() && !completion->isTimed()) completion = stream.lastEvent(true, true);
    stream.appendFollowed(followed);
    stream.appendTrapSources(traps);
  }
  recordCompletion(event, stream.getScheduler(), std::move(completion), std::move(followed), std::move(traps));
}

void recordOnContext(CUevent_st& event, quorvane::CUDAContext& context) {
  if (event.captureGraph) quorvane::forgetEventCapture(event);
  llvm::SmallVector<Graph::EventPtr, 2> events;
  // A green context's record also takes the streams made through it.
  context.collectStreamEvents(events);
  Graph::Scheduler& scheduler = *quorvane::libraryContext()->scheduler;
  Graph::EventPtr join = scheduler.getArmedEvent();
  if (event.timing) join->flags.fetch_or(Graph::Event::timingFlag);
  scheduler.addEmptyNode({events, join});
  // The join takes on no stream's failure: a wait on it reports theirs.
  recordCompletion(event, scheduler, std::move(join), std::move(events), {context.trapSource()});
}

void eventRecord(CUevent event, CUstream handle, unsigned flags) {
  if (flags > recordExternalFlag)
    throw ApiError(cudaErrorInvalidValue, "%s", "unsupported flags for cudaEventRecordWithFlags");
  if (!event) throw ApiError(cudaErrorInvalidResourceHandle, "%s", "event == nullptr");
  quorvane::checkHandle<CUevent_st>(event, "event");
  quorvane::Stream& stream = resolveStream(handle);
  if (stream.isCapturing()) {
    quorvane::captureEventRecord(*event, stream, flags);
    return;
  }
  if (flags == recordExternalFlag)
    throw ApiError(cudaErrorIllegalState, "%s", "cudaEventRecordExternal is only valid during stream capture");
  recordOnStream(*event, stream);
}

bool eventQuery(CUevent event) {
  if (!event) throw ApiError(cudaErrorInvalidValue, "%s", "event == nullptr");
  quorvane::checkHandle<CUevent_st>(event, "event");
  if (event->block) return event->block->isDone();
  Graph::EventPtr done;
  llvm::SmallVector<Graph::EventPtr, 2> followed;
  quorvane::TrapSources traps;
  {
    // Read in place: a pending completion needs no reference.
    quorvane::EventLock guard(*event);
    const Graph::Event* current = event->current.get();
    if (!current) return true;
    if (!current->isDone()) return false;
    done = event->current;
    followed.append(event->followed.begin(), event->followed.end());
    traps = event->trapSources;
  }
  // Finding the work done, the query reports what a wait would.
  reportFailureOfRecord(*done, followed, traps);
  return true;
}

void eventSynchronize(CUevent event) {
  checkNotNull(event, "event");
  quorvane::checkHandle<CUevent_st>(event, "event");
  if (event->block) {
    if (std::uint32_t slot = event->block->acquireCurrentSlot()) event->block->waitSlot(slot);
    checkCallingContextTraps();
    return;
  }
  llvm::SmallVector<Graph::EventPtr, 2> followed;
  quorvane::TrapSources traps;
  Graph::EventPtr current = event->getCurrent(followed, traps);
  if (!current) {
    checkCallingContextTraps();
    return;
  }
  current->wait();
  reportFailureOfRecord(*current, followed, traps);
}

void eventElapsedTime(float* ms, CUevent start, CUevent end) {
  checkNotNull(ms, "ms");
  checkNotNull(start, "start");
  checkNotNull(end, "end");
  quorvane::checkHandle<CUevent_st>(start, "start");
  quorvane::checkHandle<CUevent_st>(end, "end");
  if (!start->timing)
    throw ApiError(cudaErrorInvalidResourceHandle, "%s", "cudaEventDisableTiming was given as a flag when creating start");
  if (!end->timing)
    throw ApiError(cudaErrorInvalidResourceHandle, "%s", "cudaEventDisableTiming was given as a flag when creating end");
  // Two locks in address order: two threads measuring one pair in opposite
  // roles cannot lock against each other.
  CUevent first = start < end ? start : end;
  CUevent second = start < end ? end : start;
  quorvane::EventLock firstLock(*first);
  std::unique_ptr<quorvane::EventLock> secondLock;
  if (second != first) secondLock = std::make_unique<quorvane::EventLock>(*second);
  if (!start->current)
    throw ApiError(cudaErrorInvalidResourceHandle, "%s", "cudaEventRecord() has not been called on start");
  if (!end->current)
    throw ApiError(cudaErrorInvalidResourceHandle, "%s", "cudaEventRecord() has not been called on end");
  if (!start->current->isDone()) throw ApiError(cudaErrorNotReady, "%s", "start has not finished");
  if (!end->current->isDone()) throw ApiError(cudaErrorNotReady, "%s", "end has not finished");
  // Failed work has no times to read: the span reports the failure its
  // waits report.
  Graph::throwIfFailed(*start->current);
  Graph::throwIfFailed(*end->current);
  Graph::EventTimes startTimes = Graph::getEventTimes(*start->current);
  Graph::EventTimes endTimes = Graph::getEventTimes(*end->current);
  auto difference = static_cast<std::int64_t>(endTimes.endNs - startTimes.endNs);
  *ms = static_cast<float>(static_cast<double>(difference) / 1000000.0);
}

void ipcGetEventHandle(cudaIpcEventHandle_t* handle, CUevent event) {
  checkNotNull(handle, "handle");
  checkNotNull(event, "event");
  quorvane::checkHandle<CUevent_st>(event, "event");
  if (!event->block)
    throw ApiError(cudaErrorInvalidValue, "%s", "event was not created with cudaEventInterprocess");
  std::memset(handle, 0, sizeof(*handle));
  auto id = static_cast<std::uint32_t>(event->block->getId());
  unsigned char bytes[4] = {static_cast<unsigned char>(id), static_cast<unsigned char>(id >> 8),
                            static_cast<unsigned char>(id >> 16), static_cast<unsigned char>(id >> 24)};
  std::memcpy(handle->reserved, bytes, sizeof(bytes));
}

void ipcOpenEventHandle(CUevent* out, cudaIpcEventHandle_t handle) {
  checkNotNull(out, "event");
  unsigned char bytes[4];
  std::memcpy(bytes, handle.reserved, sizeof(bytes));
  std::uint32_t id = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  auto event = std::make_unique<CUevent_st>();
  event->timing = 0;
  event->interprocess = 1;
  event->block = quorvane::IpcEventBlock::attach(static_cast<std::int32_t>(id));
  *out = event.release();
}

} // namespace veldo::cuda
