// The registry of running captures, shared by the capture operations.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/STLFunctionalExtras.h>
#include <llvm/ADT/SmallPtrSet.h>

#include "engine/stream.h"
#include "graph/template_graph.h"

struct CUevent_st;

namespace quorvane {

class ThreadState;

/// One running capture: what outlives any single stream's part in it.
struct CaptureSession {
  Stream* primary = nullptr;
  std::uint32_t mode = 0;
  /// The capture made its graph (and deletes it when it fails or is
  /// abandoned); a graph the application gave stays the application's.
  bool ownsGraph = true;
  /// Set by a refused call; the capture then only ends (code 901).
  bool invalidated = false;
  /// Thread-local mode: the thread whose count this capture holds; null in
  /// the other modes and once that thread has ended.
  ThreadState* countingThread = nullptr;
  /// Handed out on the first query; 0 until then.
  std::uint64_t id = 0;
  /// Every stream in the capture, the primary included.
  llvm::SmallPtrSet<Stream*, 8> streams;
  /// Events whose capture fields point into this capture.
  llvm::SmallPtrSet<CUevent_st*, 8> events;
};

/// Captures join streams and events across threads, so every change of
/// capture state (stream and event capture fields, capture graphs while
/// capturing, this registry) is made under one lock. Work outside capture
/// never takes it. Lock order: this lock, then a stream's work lock or an
/// event's lock; nothing that enqueues work runs under it.
class CaptureSessions {
public:
  static CaptureSessions& get();

  std::mutex mutex;

  /// The session of the capture `stream` is part of; the stream captures.
  CaptureSession& of(const Stream& stream) { return *sessions.find(stream.capture.graph)->second; }
  CaptureSession& add(Template::Graph* graph);
  /// Gives back the count the capture holds and forgets it.
  void remove(Template::Graph* graph);
  template <class F> void forEach(F&& visit) {
    for (auto& entry : sessions)
      visit(entry.first, *entry.second);
  }

private:
  llvm::DenseMap<Template::Graph*, std::unique_ptr<CaptureSession>> sessions;
};

/// Sets the stream's capture graph under its work lock.
void setCaptureGraph(Stream& stream, Template::Graph* graph) noexcept;
/// The stream leaves its capture: every capture field is emptied.
void detachFromCapture(Stream& stream) noexcept;
/// Registers the event in the stream's capture with the stream's current
/// dependencies, leaving any capture it pointed into before.
void recordEventInCapture(CUevent_st& event, Stream& stream);
/// Clears the event's capture fields and its registration.
void clearEventCapture(CUevent_st& event) noexcept;
/// Code 901 when the stream does not capture (any more).
void checkCapturing(const Stream& stream);
/// `appendCapturedNode` for a caller that holds the capture lock.
Template::Node& appendNodeLocked(Stream& stream,
                                 llvm::function_ref<std::unique_ptr<Template::Node>(Template::Graph&)> make);

} // namespace quorvane
