/*
 * Stream-capture entry points that resolve the stream handle, check the output pointers and
 * forward to the quorvane capture functions. Public node and edge-data arrays become
 * quorvane::CaptureDependencies through dependenciesOf, which checks each node handle and then
 * views the caller's arrays in place. Ending a capture clears the graph output before the call, so
 * a failed end leaves it null. threadExchangeCaptureMode swaps the calling thread's capture mode
 * with the caller's value.
 */
#include "graph/api/capture_operations.h"

#include "foundation/library_context_access.h"
#include "device_api/context_api_support.h"
#include "engine/api/stream_handle.h"
#include "graph/stream_capture.h"

namespace veldo::cuda {

using quorvane::ApiError;
using quorvane::Template::Graph;
using quorvane::Template::Node;

// Edge data travel as one u64 each.
static_assert(sizeof(CUgraphEdgeData) == sizeof(std::uint64_t));

namespace {

quorvane::CaptureDependencies dependenciesOf(const CUgraphNode* nodes, const CUgraphEdgeData* edgeData,
                                             std::size_t count) {
  // Each node must be live; null entries are the capture's to refuse.
  for (std::size_t i = 0; nodes && i < count; ++i)
    Node::fromHandle(nodes[i]);
  // The view aliases the caller's arrays, so they must stay valid for the whole call. With a null
  // node array the check loop is skipped, whatever the count.
  return {reinterpret_cast<Node* const*>(nodes), reinterpret_cast<const std::uint64_t*>(edgeData), count};
}

} // namespace

void streamBeginCapture(CUstream stream, unsigned mode) {
  quorvane::beginCapture(resolveStream(stream), mode, nullptr);
}

void streamBeginCaptureToGraph(CUstream stream, CUgraph graph, const CUgraphNode* dependencies,
                               const CUgraphEdgeData* edgeData, std::size_t count, unsigned mode) {
  // A zero count with a null array passes. A count of 2 with a null array is refused before the
  // stream is even resolved.
  if (count && !dependencies) throw ApiError(cudaErrorInvalidValue, "`%s` is null", "deps");
  quorvane::beginCapture(resolveStream(stream), mode, Graph::fromHandle(graph),
                         dependenciesOf(dependencies, edgeData, count));
}

void streamEndCapture(CUstream stream, CUgraph* graph) {
  checkNotNull(graph, "pGraph");
  // A failed end (invalidated, unjoined or unmatched capture) hands out no
  // graph; the output never keeps a handle the caller might take for one.
  *graph = nullptr;
  Graph* ended = quorvane::endCapture(resolveStream(stream));
  *graph = ended ? ended->handle() : nullptr;
}

void streamIsCapturing(CUstream stream, CUstreamCaptureStatus* status) {
  checkNotNull(status, "status");
  *status = static_cast<CUstreamCaptureStatus>(quorvane::getCaptureInfo(resolveStream(stream), false).status);
}

void streamGetCaptureInfo(CUstream stream, CUstreamCaptureStatus* status, cuuint64_t* id, CUgraph* graph,
                          const CUgraphNode** dependencies, const CUgraphEdgeData** edgeData, std::size_t* count) {
  checkNotNull(status, "status_out");
  // The flag says whether the caller gave an id output; streamIsCapturing passes false.
  quorvane::CaptureInfo info = quorvane::getCaptureInfo(resolveStream(stream), id != nullptr);
  *status = static_cast<CUstreamCaptureStatus>(info.status);
  // When the stream is not capturing, every optional output keeps the value the caller left in it.
  if (info.status == CU_STREAM_CAPTURE_STATUS_NONE) return;
  if (id) *id = info.id;
  if (graph) *graph = info.graph->handle();
  if (dependencies) *dependencies = reinterpret_cast<const CUgraphNode*>(info.dependencies);
  if (edgeData) *edgeData = reinterpret_cast<const CUgraphEdgeData*>(info.edgeData);
  if (count) *count = info.count;
}

void streamUpdateCaptureDependencies(CUstream stream, CUgraphNode* dependencies, const CUgraphEdgeData* edgeData,
                                     std::size_t count, unsigned flags) {
  quorvane::updateCaptureDependencies(resolveStream(stream), dependenciesOf(dependencies, edgeData, count), flags);
}

void threadExchangeCaptureMode(CUstreamCaptureMode* mode) {
  checkNotNull(mode, "mode");
  quorvane::ThreadState& state = quorvane::currentThreadState();
  auto previous = static_cast<CUstreamCaptureMode>(state.captureMode);
  // Example: a thread in mode A that calls with B ends up in mode B and gets A back in *mode.
  state.captureMode = static_cast<std::uint32_t>(*mode);
  *mode = previous;
}

} // namespace veldo::cuda
