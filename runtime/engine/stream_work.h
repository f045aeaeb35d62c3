// One stream operation as a few linked scheduler nodes, ready to be ordered
// into a stream.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include <quorvane/export.h>

#include "foundation/debug_argument.h"
#include "engine/argument_ticket.h"
#include "engine/event.h"
#include "engine/node.h"

namespace quorvane::Graph {
class Scheduler;
}

namespace quorvane {

/// Built by a copy, fill, launch, callback or graph node, handed to the
/// stream's enqueue once, then destroyed; the nodes live on in the scheduler
/// through their own references. A movable value: destroying a work that was
/// never enqueued returns its nodes and events to their pools.
class QUORVANE_EXPORT StreamWork {
public:
  StreamWork() = default;
  StreamWork(const StreamWork&) = delete;
  StreamWork& operator=(const StreamWork&) = delete;
  StreamWork(StreamWork&& other) noexcept;
  StreamWork& operator=(StreamWork&& other) noexcept;
  /// Members go in reverse order: keepAlive, the listed nodes, pinningTail,
  /// stagingTail, waitEvent, exit.
  ~StreamWork() = default;

  /// True when enqueueing adds and submits nothing.
  bool isEmpty() const noexcept { return nodeCount == 0 && !entry && !exit; }

  /// Lists `node` for submission (at most two; the last node of a chain is
  /// enough, the scheduler submits its dependencies first).
  void addNode(Graph::NodePtr node);

  /// One host node without a function on no device.
  static StreamWork empty(Graph::Scheduler& scheduler, Debug::Argument<const char*> name = {});
  /// One host node on no device that calls `function`.
  static StreamWork hostNode(Graph::Scheduler& scheduler, std::function<void()> function,
                             Debug::Argument<const char*> name = {});
  /// The same with the node's own function: a small one is stored in place,
  /// where wrapping it would allocate.
  static StreamWork hostFunctionNode(Graph::Scheduler& scheduler, Graph::HostFunction function);
  /// A host node copying `depth` slices of `height` rows of `width` bytes;
  /// a height or depth of 0 copies nothing.
  static StreamWork memcpyH2H(Graph::Scheduler& scheduler, void* destination, const void* source,
                              std::uint64_t width, std::uint64_t height, std::uint64_t depth,
                              std::uint64_t destinationPitch, std::uint64_t sourcePitch,
                              std::uint64_t destinationSlicePitch, std::uint64_t sourceSlicePitch);

  /// Gets the dependencies on the stream's previous work; not owned here.
  Graph::Node* entry = nullptr;
  /// Its event becomes the stream's last event. Only a kernel dispatch that
  /// is also the entry may come without one: it becomes the stream's last
  /// dispatch.
  Graph::NodePtr exit;
  /// Enqueue returns only once this is done (synchronous operations).
  Graph::EventPtr waitEvent;
  /// First and last node touching the stream's staging buffer.
  Graph::Node* stagingHead = nullptr;
  Graph::NodePtr stagingTail;
  /// First pin step and the trailing unpin step.
  Graph::Node* pinningHead = nullptr;
  Graph::NodePtr pinningTail;
  /// The nodes handed to the scheduler, in order.
  std::array<Graph::NodePtr, 2> nodes;
  std::uint32_t nodeCount = 0;
  /// The argument-pool ticket: enqueue waits for its turn and counts it in
  /// after submitting; a record dropped unsubmitted gives it back.
  ArgumentTicket ticket;
  /// Owns what must live as long as this record (a dedicated argument buffer).
  std::shared_ptr<void> keepAlive;
  /// Enqueue also makes the entry wait for the stream's pinning event.
  std::uint8_t waitForPinning = 0;
  /// Enqueue hands the exit's host function, as its first event, the
  /// stream's last event that the work follows, read under the stream's
  /// locks as the work is linked in.
  std::uint8_t handsLastEvent = 0;
  /// The work deletes its stream when it runs: enqueue reads nothing of the
  /// stream once the work is submitted.
  std::uint8_t endsStream = 0;
  /// `waitEvent` follows the entry, so the call waits for the stream's
  /// earlier work as well: enqueue reports a failure of that work the stream
  /// holds, as a synchronize would. Clear when the call returns before the
  /// stream reaches its work (a source staged for an asynchronous copy).
  std::uint8_t waitCoversStream = 0;
};

} // namespace quorvane
