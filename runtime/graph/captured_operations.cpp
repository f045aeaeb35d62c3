// The stream operations issued on a capturing stream: each appends a node
// of the capture graph instead of running.
#include <mutex>
#include <set>
#include <tuple>

#include "foundation/api_error.h"
#include "code/kernel_call.h"
#include "engine/copy_geometry.h"
#include "context/device.h"
#include "engine/cuda_event.h"
#include "graph/capture_sessions.h"
#include "graph/graph_memory_reservations.h"
#include "graph/node_kinds.h"
#include "graph/stream_capture.h"

namespace quorvane {
namespace {

using CaptureLock = std::lock_guard<std::mutex>;

// Compared for equality, so only exactly this value makes a record or wait an explicit event node;
// any other flags take the in-capture path.
constexpr unsigned externalFlag = 1;

// Returns a factory for appendNodeLocked that builds a T in the given graph. The arguments are
// captured by value, so the factory holds no reference to the caller's frame.
template <class T, class... Args> auto makeNode(Args... args) {
  return [=](Template::Graph& graph) -> std::unique_ptr<Template::Node> {
    return std::make_unique<T>(&graph, args...);
  };
}

// Host functions and stream callbacks both end up as a host node with one function pointer and one
// user-data pointer.
void appendHostFunction(Stream& stream, cudaHostFn_t function, void* userData) {
  appendCapturedNode(stream, [&](Template::Graph& graph) -> std::unique_ptr<Template::Node> {
    auto node = std::make_unique<Template::HostFunctionNode>(&graph);
    node->fn = function;
    node->userData = userData;
    return node;
  });
}

/// What a captured stream callback runs: the callback with the handle the
/// application passed and success as the status.
struct CapturedCallback {
  void (*callback)(CUstream_st*, CUresult, void*);
  CUstream_st* handle;
  void* userData;

  // Orders records by their three pointers as integers, so the set keeps one record per distinct
  // callback, handle and user-data triple.
  bool operator<(const CapturedCallback& other) const { return key() < other.key(); }
  std::tuple<std::uintptr_t, std::uintptr_t, std::uintptr_t> key() const {
    return {reinterpret_cast<std::uintptr_t>(callback), reinterpret_cast<std::uintptr_t>(handle),
            reinterpret_cast<std::uintptr_t>(userData)};
  }
  // The host node's entry point: data is the interned record's address, and the status passed is
  // always CUDA_SUCCESS.
  static void run(void* data) {
    const auto* self = static_cast<const CapturedCallback*>(data);
    self->callback(self->handle, CUDA_SUCCESS, self->userData);
  }
};

/// A host node carries one pointer, and any clone or executable copy of the
/// graph may outlive the graph: each distinct callback is kept once, for the
/// life of the process, at a stable address.
const CapturedCallback& internCallback(const CapturedCallback& callback) {
  static std::mutex mutex;
  static auto* callbacks = new std::set<CapturedCallback>();
  std::lock_guard<std::mutex> lock(mutex);
  // insert returns the existing element for a duplicate triple, so repeated captures of one
  // callback share an address. std::set elements never move, so that address stays valid.
  return *callbacks->insert(callback).first;
}

} // namespace

void captureHostFunction(Stream& stream, void (*function)(void*), void* userData) {
  appendHostFunction(stream, function, userData);
}

void captureStreamCallback(Stream& stream, void (*callback)(CUstream_st*, CUresult, void*), CUstream_st* handle,
                           void* userData) {
  const CapturedCallback& record = internCallback({callback, handle, userData});
  // The const_cast only fits the record into the void* user-data slot; run reads it back through a
  // const pointer.
  appendHostFunction(stream, &CapturedCallback::run, const_cast<CapturedCallback*>(&record));
}

void captureKernelLaunch(Stream& stream, const CapturedKernelLaunch& launch) {
  appendCapturedNode(stream, [&](Template::Graph& graph) -> std::unique_ptr<Template::Node> {
    auto node = std::make_unique<Template::KernelNode>(&graph);
    node->func = launch.hostFunction;
    node->kernel = launch.kernel;
    node->grid = {launch.grid[0], launch.grid[1], launch.grid[2]};
    node->block = {launch.block[0], launch.block[1], launch.block[2]};
    node->sharedMemBytes = launch.sharedMemBytes;
    const auto* bytes = static_cast<const std::uint8_t*>(launch.arguments);
    // The argument bytes are copied into the node, so the caller's buffer need not outlive the
    // capture; a zero size leaves them empty.
    if (launch.argumentSize) node->arguments.assign(bytes, bytes + launch.argumentSize);
    if (launch.attributes) node->attributes = *launch.attributes;
    return node;
  });
}

void captureCopy(Stream& stream, const CapturedCopy& copy) {
  appendCapturedNode(stream, [&](Template::Graph& graph) -> std::unique_ptr<Template::Node> {
    auto node = std::make_unique<Template::CopyNode>(&graph);
    node->params = {copy.destination, copy.destinationPitch, copy.destinationSlicePitch,
                    copy.source,      copy.sourcePitch,      copy.sourceSlicePitch,
                    copy.width,       copy.height,           copy.depth,
                    copy.swizzle};
    return node;
  });
}

void captureFill(Stream& stream, const CapturedFill& fill) {
  appendCapturedNode(stream, [&](Template::Graph& graph) -> std::unique_ptr<Template::Node> {
    auto node = std::make_unique<Template::FillNode>(&graph);
    node->dst = fill.destination;
    node->pitch = fill.pitch;
    node->value = fill.value;
    node->elementSize = fill.elementSize;
    node->width = fill.width;
    node->height = fill.height;
    return node;
  });
}

std::uint64_t captureMemAlloc(Stream& stream, std::uint64_t size) {
  // The allocation is pinned device memory on the stream's own device, of the requested size.
  cudaMemAllocNodeParams params{};
  params.poolProps.allocType = cudaMemAllocationTypePinned;
  params.poolProps.location.type = cudaMemLocationTypeDevice;
  params.poolProps.location.id = static_cast<int>(stream.getDevice()->ordinal);
  params.bytesize = size;
  Template::Node& node = appendCapturedNode(
      stream,
      [&](Template::Graph& graph) -> std::unique_ptr<Template::Node> {
        auto made = std::make_unique<Template::MemAllocNode>(&graph);
        made->params = params;
        return made;
      },
      [](Template::Node& added) {
        // The second callback receives the added node and registers it with its graph's memory
        // plan.
        added.getGraph()->memoryPlan.addAllocation(static_cast<Template::MemAllocNode&>(added),
                                              graphMemoryReservations());
      });
  // The address handed back is read from the node's params after appendCapturedNode returns, so it
  // is whatever dptr holds at that point.
  return reinterpret_cast<std::uint64_t>(static_cast<Template::MemAllocNode&>(node).params.dptr);
}

void captureMemFree(Stream& stream, std::uint64_t address) {
  appendCapturedNode(
      stream,
      [&](Template::Graph& graph) -> std::unique_ptr<Template::Node> {
        auto made = std::make_unique<Template::MemFreeNode>(&graph);
        made->dptr = address;
        return made;
      },
      [](Template::Node& added) {
        // A free is entered in the same memory plan as the allocations, against the same
        // reservations.
        added.getGraph()->memoryPlan.addFree(static_cast<Template::MemFreeNode&>(added), graphMemoryReservations());
      });
}

void captureCopy(Stream& stream, const CopyGeometry& geometry, const Swizzle* swizzle) {
  // A null swizzle is passed on as a default-constructed Swizzle.
  captureCopy(stream, CapturedCopy{geometry.dst, geometry.dstPitch, geometry.dstSlicePitch, geometry.src,
                                   geometry.srcPitch, geometry.srcSlicePitch, geometry.width, geometry.height,
                                   geometry.depth, swizzle ? *swizzle : Swizzle{}});
}

void captureFills(Stream& stream, std::span<const cudaMemsetParams> fills) {
  for (const cudaMemsetParams& fill : fills)
    captureFill(stream, {reinterpret_cast<std::uint64_t>(fill.dst), fill.pitch, fill.value, fill.elementSize,
                         fill.width, fill.height});
}

void captureKernelLaunch(Stream& stream, const KernelCall& call, const void* hostFunction, std::uint32_t count,
                         const cudaLaunchAttribute_st* attributes) {
  // The node keeps what the launch would have run with; ids the block does
  // not keep pass as they do on a direct launch.
  LaunchAttributes kept;
  // The assignment copies only the StreamLaunchAttributes part, so the node starts from the
  // stream's attributes; kept ids from the call then override them.
  static_cast<StreamLaunchAttributes&>(kept) = stream.attributes;
  for (std::uint32_t i = 0; i < count; ++i)
    if (LaunchAttributes::isKept(attributes[i].id)) kept.set(attributes[i].id, &attributes[i].val);
  CapturedKernelLaunch launch;
  launch.attributes = &kept;
  launch.hostFunction = hostFunction;
  launch.kernel = call.kernel;
  launch.grid[0] = call.grid.x, launch.grid[1] = call.grid.y, launch.grid[2] = call.grid.z;
  launch.block[0] = call.block.x, launch.block[1] = call.block.y, launch.block[2] = call.block.z;
  launch.sharedMemBytes = call.dynamicSharedMemory;
  // A call carries its arguments either as a pointer with a size or as its own byte vector; the
  // node copies whichever of the two is in use.
  launch.arguments = call.argumentPointer ? call.argumentPointer : call.argumentBytes.data();
  launch.argumentSize = call.argumentPointer ? call.argumentSize : call.argumentBytes.size();
  captureKernelLaunch(stream, launch);
}

void captureEventRecord(CUevent_st& event, Stream& stream, unsigned flags) {
  // The whole operation runs under the capture lock, so the event's and the stream's capture
  // fields change together.
  CaptureLock lock(CaptureSessions::get().mutex);
  if (flags == externalFlag) {
    // External record: the event becomes an explicit record node and its capture registration is
    // dropped. A plain wait on it in this capture then finds no capture graph.
    appendNodeLocked(stream, makeNode<Template::EventRecordNode>(&event));
    clearEventCapture(event);
    return;
  }
  // Internal record: no node is made. The event only remembers the stream's current dependencies,
  // for later waits.
  checkCapturing(stream);
  recordEventInCapture(event, stream);
}

void captureEventWait(Stream& stream, CUevent_st& event, unsigned flags) {
  CaptureLock lock(CaptureSessions::get().mutex);
  if (flags == externalFlag) {
    appendNodeLocked(stream, makeNode<Template::EventWaitNode>(&event));
    return;
  }
  checkCapturing(stream);
  // The event is in no capture: a completed event adds no dependency and is skipped, while a
  // pending one is refused with the isolation error.
  if (!event.captureGraph) {
    if (event.isDone()) return;
    throw ApiError(cudaErrorStreamCaptureIsolation, "%s",
                   "can't wait on a non-empty external cudaEvent during stream capture without "
                   "`cudaEventWaitExternal` flag");
  }
  if (event.captureGraph != stream.capture.graph)
    throw ApiError(cudaErrorStreamCaptureMerge, "%s",
                   "tried to wait on a cudaEvent captured by a different stream capture session");
  // A record on this same stream adds no dependencies to it.
  if (event.captureStream == &stream) return;
  // Each node the record saw becomes a dependency of the stream's next node, with edge data 0.
  for (Template::Node* node : event.capturedDependencies) {
    stream.capture.dependencies.push_back(node);
    stream.capture.edgeData.push_back(0);
  }
}

void joinCaptureThroughEvent(Stream& stream, CUevent_st& event) {
  {
    CaptureLock lock(CaptureSessions::get().mutex);
    // The event was recorded in a running capture, so instead of waiting, the stream joins that
    // capture starting from the record's dependencies.
    if (event.captureGraph) {
      if (stream.capture.graph) throw ApiError(cudaErrorIllegalState, "%s", "Stream is already capturing");
      Stream& recording = *event.captureStream;
      CaptureSession& session = CaptureSessions::get().of(recording);
      StreamCapture& capture = stream.capture;
      capture.primary = 0;
      capture.mode = session.mode;
      capture.dependencies.assign(event.capturedDependencies.begin(), event.capturedDependencies.end());
      capture.edgeData.assign(capture.dependencies.size(), 0);
      capture.joinedStreams.clear();
      capture.lastNode = nullptr;
      // The joining stream takes the session's mode and id and is listed both in the session and
      // among the recording stream's joined streams.
      capture.id = session.id;
      session.streams.insert(&stream);
      recording.capture.joinedStreams.insert(&stream);
      setCaptureGraph(stream, event.captureGraph);
      return;
    }
  }
  // The capture ended meanwhile, and with it the event's part in it.
  stream.enqueue(stream.getCudaEventWait(event));
}

void forgetEventCapture(CUevent_st& event) noexcept {
  CaptureLock lock(CaptureSessions::get().mutex);
  clearEventCapture(event);
}

void refuseDuringCapture(Stream& stream, const char* apiName) {
  {
    CaptureLock lock(CaptureSessions::get().mutex);
    // The session stays registered but invalidated, so the capture can only end with an error; the
    // lock is released before the throw.
    if (stream.capture.graph) CaptureSessions::get().of(stream).invalidated = true;
  }
  throw ApiError(cudaErrorStreamCaptureUnsupported, "%s: disallowed due to ongoing graph capture operations",
                 apiName);
}

} // namespace quorvane
