/*
 * Records stream work into a template graph under a capture session kept in the process-wide
 * CaptureSessions, with the capture operations holding that registry's mutex. beginCapture creates
 * the session for a graph and makes the stream its primary. Each appended node depends on the
 * stream's current dependencies and then replaces them, and updateCaptureDependencies edits that
 * set directly. endCapture, allowed only on the primary, joins several open ends with an empty
 * node, finishes every stream and returns or refuses the graph. abandonCapture drops one joined
 * stream, or the whole capture on the primary.
 */
#include "graph/stream_capture.h"

#include <atomic>

#include "foundation/api_error.h"
#include "foundation/capture_guard.h"
#include "foundation/thread_state.h"
#include "engine/cuda_event.h"
#include "graph/capture_sessions.h"
#include "graph/node_kinds.h"

namespace quorvane {
namespace {

/// Capture ids are process-wide; the first one handed out is 1.
std::atomic<std::uint64_t> nextCaptureId{1};

using CaptureLock = std::lock_guard<std::mutex>;

[[noreturn]] void throwInvalidated() {
  throw ApiError(cudaErrorStreamCaptureInvalidated, "%s",
                 "the stream capture was invalidated by a call that is not allowed during capture");
}

/// Whether a stream other than the primary left work that nothing after it
/// waits for: its last node has no dependent and is not one of the nodes
/// the capture ends with.
bool leftUnjoinedWork(const Stream& stream, const CaptureSession& session) {
  // Example: a side stream whose last node N has no dependent while the primary's dependencies are
  // {M} gives true; a dependent of N, or N among those dependencies, gives false.
  const Template::Node* last = stream.capture.lastNode;
  if (&stream == session.primary || !last || !last->getDependents().empty()) return false;
  for (const Template::Node* end : session.primary->capture.dependencies)
    if (end == last) return false;
  return true;
}

/// An edge to a node of another graph would outlive that graph.
void checkNodesOf(const Template::Graph& graph, const CaptureDependencies& dependencies) {
  // Null entries are refused too; count 0 checks nothing.
  for (std::size_t i = 0; i < dependencies.count; ++i)
    if (!dependencies.nodes[i] || !graph.contains(dependencies.nodes[i]))
      throw ApiError(cudaErrorInvalidValue, "%s", "dependency is not a node of the capture graph");
}

void appendDependencies(Stream& stream, const CaptureDependencies& dependencies) {
  for (std::size_t i = 0; i < dependencies.count; ++i) {
    stream.capture.dependencies.push_back(dependencies.nodes[i]);
    // edgeData stays index-parallel to dependencies, 0 when no array is given.
    stream.capture.edgeData.push_back(dependencies.edgeData ? dependencies.edgeData[i] : 0);
  }
}

/// Ends every stream of the capture, clears its events and gives back its
/// count, all exactly once; true when a stream left unjoined work.
bool finishCapture(CaptureSessions& sessions, Template::Graph* graph, CaptureSession& session) {
  bool unjoined = false;
  // Every stream is checked before any is detached, so each check sees the capture as it stood.
  for (Stream* stream : session.streams)
    unjoined |= leftUnjoinedWork(*stream, session);
  for (Stream* stream : session.streams)
    detachFromCapture(*stream);
  // The session goes last; callers copy what they need of it first.
  sessions.remove(graph);
  return unjoined;
}

} // namespace

void checkCapturing(const Stream& stream) {
  if (!stream.capture.graph)
    throw ApiError(cudaErrorStreamCaptureInvalidated, "%s", "StreamCapture::appendNode called with no active capture");
}

// Caller holds sessions.mutex. Dependencies {A, B} give a node C depending on A and B and leave
// {C} with edge data 0.
Template::Node& appendNodeLocked(Stream& stream,
                                 llvm::function_ref<std::unique_ptr<Template::Node>(Template::Graph&)> make) {
  StreamCapture& capture = stream.capture;
  checkCapturing(stream);
  if (CaptureSessions::get().of(stream).invalidated) throwInvalidated();
  Template::Node* node = capture.graph->adopt(make(*capture.graph));
  for (Template::Node* dependency : capture.dependencies)
    Template::Node::addDependency(*node, *dependency);
  capture.lastNode = node;
  capture.dependencies.assign(1, node);
  capture.edgeData.assign(1, 0);
  return *node;
}

void beginCapture(Stream& stream, std::uint32_t mode, Template::Graph* graph,
                  const CaptureDependencies& dependencies) {
  if (mode > ThreadState::CaptureRelaxed) throw ApiError(cudaErrorInvalidValue, "%s", "invalid capture mode");
  if (dependencies.count && !dependencies.nodes) throw ApiError(cudaErrorInvalidValue, "`%s` is null", "deps");
  CaptureSessions& sessions = CaptureSessions::get();
  CaptureLock lock(sessions.mutex);
  if (stream.capture.graph) throw ApiError(cudaErrorIllegalState, "%s", "Stream is already capturing");
  // A graph made here stays owned by made until the throwing steps are past: with one dependency,
  // the fresh empty graph cannot contain it, checkNodesOf throws and the graph is freed.
  std::unique_ptr<Template::Graph> made;
  if (!graph) {
    made = std::make_unique<Template::Graph>();
    graph = made.get();
  }
  checkNodesOf(*graph, dependencies);
  CaptureSession& session = sessions.add(graph);
  session.primary = &stream;
  session.mode = mode;
  session.ownsGraph = made != nullptr;
  session.streams.insert(&stream);
  // Thread-local mode records the beginning thread so its own counter gets the count back,
  // whichever thread finishes; relaxed mode counts nothing.
  if (mode == ThreadState::CaptureGlobal) {
    globalModeCaptureCount.fetch_add(1, std::memory_order_relaxed);
  } else if (mode == ThreadState::CaptureThreadLocal) {
    session.countingThread = &currentThreadState();
    session.countingThread->captureCount.fetch_add(1, std::memory_order_relaxed);
  }
  made.release();
  StreamCapture& capture = stream.capture;
  // primary marks the stream allowed to end the capture; id 0 means no id handed out yet.
  capture.primary = 1;
  capture.mode = mode;
  capture.dependencies.clear();
  capture.edgeData.clear();
  capture.joinedStreams.clear();
  capture.lastNode = nullptr;
  capture.id = 0;
  appendDependencies(stream, dependencies);
  setCaptureGraph(stream, graph);
}

Template::Graph* endCapture(Stream& stream) {
  CaptureSessions& sessions = CaptureSessions::get();
  CaptureLock lock(sessions.mutex);
  Template::Graph* graph = stream.capture.graph;
  // A stream that is not capturing ends with null, not an error.
  if (!graph) return nullptr;
  CaptureSession& session = sessions.of(stream);
  // The graph belongs to the capture until the stream that began it ends it.
  if (!stream.capture.primary)
    throw ApiError(cudaErrorStreamCaptureUnmatched, "%s", "the capture was not begun on this stream");
  // Copied now because finishCapture removes the session.
  const bool invalidated = session.invalidated;
  const bool ownsGraph = session.ownsGraph;
  // Dependencies {X, Y} gain one empty node depending on both, so the graph ends in a single node.
  if (!invalidated && stream.capture.dependencies.size() >= 2)
    appendNodeLocked(stream, [](Template::Graph& target) { return std::make_unique<Template::EmptyNode>(&target); });
  const bool unjoined = finishCapture(sessions, graph, session);
  if (!invalidated && !unjoined) return graph;
  // Only a graph the capture made is deleted; invalidation is reported ahead of unjoined work.
  if (ownsGraph) delete graph;
  if (invalidated) throwInvalidated();
  throw ApiError(cudaErrorStreamCaptureUnjoined, "%s",
                 "not all streams involved in the graph capture were joined with the primary capture stream");
}

void updateCaptureDependencies(Stream& stream, const CaptureDependencies& dependencies, unsigned flags) {
  CaptureLock lock(CaptureSessions::get().mutex);
  if (!stream.capture.graph)
    throw ApiError(cudaErrorIllegalState, "%s", "cudaStreamUpdateCaptureDependencies: stream not capturing");
  // Flag 0 appends and cudaStreamSetCaptureDependencies replaces; all checks run before either.
  if (flags > cudaStreamSetCaptureDependencies) throw ApiError(cudaErrorInvalidValue, "%s", "invalid flags");
  if (dependencies.count && !dependencies.nodes) throw ApiError(cudaErrorInvalidValue, "`%s` is null", "deps");
  checkNodesOf(*stream.capture.graph, dependencies);
  if (flags == cudaStreamSetCaptureDependencies) {
    stream.capture.dependencies.clear();
    stream.capture.edgeData.clear();
  }
  appendDependencies(stream, dependencies);
}

CaptureInfo getCaptureInfo(Stream& stream, bool wantId) {
  CaptureSessions& sessions = CaptureSessions::get();
  CaptureLock lock(sessions.mutex);
  CaptureInfo info;
  StreamCapture& capture = stream.capture;
  if (!capture.graph) return info;
  CaptureSession& session = sessions.of(stream);
  info.status = session.invalidated ? cudaStreamCaptureStatusInvalidated : cudaStreamCaptureStatusActive;
  if (wantId) {
    // Assigned on first request and shared by the session's streams; ids start at 1, so 0 means
    // unassigned.
    if (!session.id) session.id = nextCaptureId.fetch_add(1, std::memory_order_relaxed);
    capture.id = session.id;
    info.id = session.id;
  }
  info.graph = capture.graph;
  info.count = capture.dependencies.size();
  // These point into the stream's vectors and hold only until its dependencies next change.
  if (!capture.dependencies.empty()) info.dependencies = capture.dependencies.data();
  if (!capture.edgeData.empty()) info.edgeData = capture.edgeData.data();
  return info;
}

Template::Node& appendCapturedNode(Stream& stream,
                                   llvm::function_ref<std::unique_ptr<Template::Node>(Template::Graph&)> make) {
  CaptureLock lock(CaptureSessions::get().mutex);
  return appendNodeLocked(stream, make);
}

Template::Node& appendCapturedNode(Stream& stream,
                                   llvm::function_ref<std::unique_ptr<Template::Node>(Template::Graph&)> make,
                                   llvm::function_ref<void(Template::Node&)> place) {
  CaptureLock lock(CaptureSessions::get().mutex);
  StreamCapture& capture = stream.capture;
  // Copied by value so that, if place throws, the node is removed through removeNewest and this
  // state restored.
  const auto dependencies = capture.dependencies;
  const auto edgeData = capture.edgeData;
  Template::Node* const lastNode = capture.lastNode;
  Template::Node& node = appendNodeLocked(stream, make);
  try {
    place(node);
  } catch (...) {
    capture.graph->removeNewest(&node);
    capture.dependencies = dependencies;
    capture.edgeData = edgeData;
    capture.lastNode = lastNode;
    throw;
  }
  return node;
}

void abandonCapture(Stream& stream) noexcept {
  CaptureSessions& sessions = CaptureSessions::get();
  CaptureLock lock(sessions.mutex);
  Template::Graph* graph = stream.capture.graph;
  if (!graph) return;
  CaptureSession& session = sessions.of(stream);
  // The primary finishes the whole capture, ignoring unjoined work, and deletes only a graph the
  // capture made.
  if (stream.capture.primary) {
    const bool ownsGraph = session.ownsGraph;
    finishCapture(sessions, graph, session);
    if (ownsGraph) delete graph;
    return;
  }
  // A joined stream leaves alone; nothing of the capture may keep it.
  session.streams.erase(&stream);
  for (Stream* member : session.streams)
    member->capture.joinedStreams.erase(&stream);
  // Gathered first, so the walk over session.events ends before any event's capture state is
  // cleared.
  llvm::SmallVector<CUevent_st*, 8> recorded;
  for (CUevent_st* event : session.events)
    if (event->captureStream == &stream) recorded.push_back(event);
  for (CUevent_st* event : recorded)
    clearEventCapture(*event);
  detachFromCapture(stream);
}

} // namespace quorvane
