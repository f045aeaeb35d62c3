// Stream capture on the graph side: captures as sessions that join streams
// and events, and the operations of the capture entry points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <llvm/ADT/STLFunctionalExtras.h>

#include <quorvane/export.h>

#include "engine/stream_capture.h"
#include "graph/template_graph.h"

namespace quorvane {

/// What the capture query reports about a stream.
struct CaptureInfo {
  /// 0 not capturing, 1 capturing, 2 invalidated (the CUDA status values).
  std::uint32_t status = 0;
  std::uint64_t id = 0;
  Template::Graph* graph = nullptr;
  /// The stream's arrays, null when empty; valid until its next capture
  /// operation.
  Template::Node* const* dependencies = nullptr;
  const std::uint64_t* edgeData = nullptr;
  std::size_t count = 0;
};

/// Dependency nodes with their edge data (null: 0 for each node).
struct CaptureDependencies {
  Template::Node* const* nodes = nullptr;
  const std::uint64_t* edgeData = nullptr;
  std::size_t count = 0;
};

/// Starts a capture on `stream` in `mode` into `graph`, or into a new graph
/// owned by the capture when null; the dependencies are set when given.
/// Code 401 "Stream is already capturing" with nothing changed.
QUORVANE_EXPORT void beginCapture(Stream& stream, std::uint32_t mode, Template::Graph* graph,
                                  const CaptureDependencies& dependencies = {});
/// Ends the capture `stream` began and hands its graph to the caller; null
/// when the stream does not capture. The capture ends exactly once, also
/// when this fails: code 901 for an invalidated capture, 904 for a joined
/// stream whose last work never joined back, 903 on a stream that only
/// joined the capture (which then goes on). A graph the capture made is
/// deleted on failure.
QUORVANE_EXPORT Template::Graph* endCapture(Stream& stream);
/// Adds (flags 0) or sets (flags 1) the stream's capture dependencies.
QUORVANE_EXPORT void updateCaptureDependencies(Stream& stream, const CaptureDependencies& dependencies,
                                               unsigned flags);
/// The stream's capture state; `wantId` hands out the capture's id, one per
/// capture, shared by every stream in it.
QUORVANE_EXPORT CaptureInfo getCaptureInfo(Stream& stream, bool wantId);

/// Appends the node `make` builds in the capture graph (called under the
/// capture lock) behind the stream's dependencies; it becomes the stream's
/// last node and only dependency. Code 901 when the stream does not capture
/// or its capture was invalidated.
QUORVANE_EXPORT Template::Node& appendCapturedNode(
    Stream& stream, llvm::function_ref<std::unique_ptr<Template::Node>(Template::Graph&)> make);
/// As above, then `place` finishes the node under the same lock (the memory
/// plan of allocation and free nodes); when it throws, the node goes again
/// and the stream's capture dependencies are as before.
QUORVANE_EXPORT Template::Node& appendCapturedNode(
    Stream& stream, llvm::function_ref<std::unique_ptr<Template::Node>(Template::Graph&)> make,
    llvm::function_ref<void(Template::Node&)> place);

} // namespace quorvane
