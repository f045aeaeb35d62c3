/*
 * Keeps the process-wide table of running captures, keyed by capture graph, and the helpers that
 * move streams and events into and out of them. Each session lists the streams and events that
 * point into one capture. Removing a session gives back the capture count it holds and clears the
 * capture fields of events still tied to its graph. Registering an event first drops any earlier
 * registration it had. The capture-guard seams mark sessions invalid or forget an ending thread,
 * both under the registry mutex.
 */
#include "graph/capture_sessions.h"

#include "foundation/capture_guard.h"
#include "foundation/thread_state.h"
#include "engine/cuda_event.h"

namespace quorvane {

CaptureSessions& CaptureSessions::get() {
  // Never destroyed: streams and events may still leave captures while the
  // process exits.
  static CaptureSessions* sessions = new CaptureSessions();
  return *sessions;
}

CaptureSession& CaptureSessions::add(Template::Graph* graph) {
  // operator[] creates the slot when the graph is absent; for a graph already present, the old
  // session is replaced and destroyed.
  auto& slot = sessions[graph];
  slot = std::make_unique<CaptureSession>();
  return *slot;
}

void CaptureSessions::remove(Template::Graph* graph) {
  auto found = sessions.find(graph);
  // An unknown graph has no count to give back and no events to clear.
  if (found == sessions.end()) return;
  CaptureSession& session = *found->second;
  // Gives back the count the session took when it began: the global count in global mode, or the
  // counting thread's count in thread-local mode unless that thread has ended and nulled the
  // pointer.
  if (session.mode == ThreadState::CaptureGlobal)
    globalModeCaptureCount.fetch_sub(1, std::memory_order_relaxed);
  else if (session.mode == ThreadState::CaptureThreadLocal && session.countingThread)
    session.countingThread->captureCount.fetch_sub(1, std::memory_order_relaxed);
  // Only events whose capture graph is still this one are cleared, since an event recorded since
  // then into another capture keeps its fields.
  for (CUevent_st* event : session.events)
    if (event->captureGraph == graph) event->clearCapture();
  sessions.erase(found);
}

void setCaptureGraph(Stream& stream, Template::Graph* graph) noexcept {
  // The graph is stored with release order under the work lock, so an atomic reader of the field
  // sees the capture state set up before it.
  std::lock_guard<ByteSpinLock> lock(stream.getWorkLock());
  __atomic_store_n(&stream.capture.graph, graph, __ATOMIC_RELEASE);
}

void detachFromCapture(Stream& stream) noexcept {
  StreamCapture& capture = stream.capture;
  capture.primary = 0;
  capture.dependencies.clear();
  capture.edgeData.clear();
  capture.joinedStreams.clear();
  capture.lastNode = nullptr;
  capture.mode = 0;
  capture.id = 0;
  setCaptureGraph(stream, nullptr);
}

void clearEventCapture(CUevent_st& event) noexcept {
  if (!event.captureGraph) return;
  CaptureSessions& sessions = CaptureSessions::get();
  // Every session's set is searched, not only that of the event's current graph, so no stale
  // registration survives.
  sessions.forEach([&](Template::Graph*, CaptureSession& session) { session.events.erase(&event); });
  event.clearCapture();
}

void recordEventInCapture(CUevent_st& event, Stream& stream) {
  clearEventCapture(event);
  CaptureSession& session = CaptureSessions::get().of(stream);
  session.events.insert(&event);
  // These are the nodes a later wait on the event, made on another stream of the capture, will
  // depend on.
  event.captureGraph = stream.capture.graph;
  event.captureStream = &stream;
  event.capturedDependencies.assign(stream.capture.dependencies.begin(), stream.capture.dependencies.end());
}

// Seams of the capture guard.

void invalidateCapturesRefusing(std::uint32_t mode, ThreadState& state) noexcept {
  CaptureSessions& sessions = CaptureSessions::get();
  std::lock_guard<std::mutex> lock(sessions.mutex);
  sessions.forEach([&](Template::Graph*, CaptureSession& session) {
    // A session is refused when this thread holds its count, or, unless the refusing mode is
    // thread-local, when it captures in global mode.
    bool refusing = session.countingThread == &state ||
                    (mode != ThreadState::CaptureThreadLocal && session.mode == ThreadState::CaptureGlobal);
    if (refusing) session.invalidated = true;
  });
}

void forgetCapturingThread(ThreadState& state) noexcept {
  CaptureSessions& sessions = CaptureSessions::get();
  std::lock_guard<std::mutex> lock(sessions.mutex);
  sessions.forEach([&](Template::Graph*, CaptureSession& session) {
    // The thread is ending, so nulling the pointer keeps remove from later giving back a count on
    // it.
    if (session.countingThread == &state) session.countingThread = nullptr;
  });
}

} // namespace quorvane
