// The pooled scheduler node: one piece of GPU or host work.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include <quorvane/export.h>

#include "foundation/ref_count_object_pool.h"
#include "engine/event.h"
#include "engine/node_payload.h"

namespace quorvane {
class Device;
}

namespace quorvane::Graph {

class Node;
class Queue;
class StreamFailures;
using NodePool = RefCountObjectPool<Node>;
using NodePtr = NodePool::Ptr;

/// Names a node that must be submitted first, an event that must complete
/// first, or both (the event then decides).
struct Dependency {
  NodePtr node;
  EventPtr event;
};

/// What the scheduler's node factories take: events to wait for and an
/// optional event to complete.
struct NodeSpec {
  std::span<const EventPtr> dependencies;
  EventPtr output;
};

/// Built by one thread (the stream) until it is submitted, then owned by the
/// scheduler's cycles, which alone write `submitted` and `queue`.
///
/// A node drops its payload, dependencies and event when it returns to its
/// pool: an idle node must not keep other nodes, events or a host function's
/// captures alive.
///
/// Nodes travel between threads (stream, scheduler, pool): each starts a
/// cache line of its own, so that a thread filling one node never contends
/// with another placing its neighbour, and the count and the fields read of
/// every dependency share the first line.
class QUORVANE_EXPORT Node {
public:
  using Payload = std::variant<std::monostate, BarrierNodeInfo, KernelNodeInfo, CopyNodeInfo,
                               FillNodeInfo, HostNodeInfo>;

  /// Room for two dependencies; the vector keeps it across reuses.
  Node() { dependencies.reserve(2); }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  NodeKind getKind() const noexcept {
    return payload.valueless_by_exception() ? NodeKind::invalid : NodeKind(payload.index());
  }

  /// Payload setters: each clears the node first.
  HostNodeInfo& makeHost();
  CopyNodeInfo& makeDmaCopy();
  FillNodeInfo& makeDmaFill();
  /// Kinds 1 and 2 are filled in field by field by their creators.
  BarrierNodeInfo& makeBarrier();
  KernelNodeInfo& makeKernel();

  BarrierNodeInfo& getBarrier() { return std::get<BarrierNodeInfo>(payload); }
  KernelNodeInfo& getKernel() { return std::get<KernelNodeInfo>(payload); }
  CopyNodeInfo& getCopy() { return std::get<CopyNodeInfo>(payload); }
  FillNodeInfo& getFill() { return std::get<FillNodeInfo>(payload); }
  HostNodeInfo& getHost() { return std::get<HostNodeInfo>(payload); }

  /// Drops the payload, the dependencies (last to first, each event before
  /// its node), the event and every placement field. Releasing a long chain
  /// of never-dispatched nodes does not recurse once per link.
  void clear() noexcept;

  /// Appends {no node, event} for each non-null event, in order.
  void addEventDependencies(std::span<const EventPtr> events);

  /// Called by the pool when the last reference goes.
  void recycle() noexcept { clear(); }

  alignas(64) std::atomic<std::uint64_t> refCount{0};
  RefCountObjectPool<Node>* pool = nullptr;
  /// The device the work belongs to; null for host nodes made by the scheduler.
  Device* device = nullptr;
  EventPtr event;
  std::uint8_t submitted = 0;
  /// Before submission an explicit queue request (null: the scheduler
  /// chooses); afterwards the queue that took the node (null: completed on
  /// the host).
  Queue* queue = nullptr;
  /// Nodes chained before this one.
  std::uint32_t chainDepth = 0;
  /// Free for one walk over nodes not yet submitted, which numbers the nodes
  /// it reaches here instead of in a table keyed by address (a graph bake
  /// compiling its program); 0 on a node fresh from its pool.
  std::uint32_t walkIndex = 0;
  /// Host nodes: the job of its host queue this node follows without an
  /// event (0: none), and once placed, the number of its own job when one
  /// later job follows it that way (0: none); a node placed without a job of
  /// its own hands on the job it followed. See HostChainLink.
  std::uint64_t followedJob = 0;
  std::uint64_t leaderJob = 0;
  /// The last node of a stream's operation that has no event of its own (a
  /// kernel dispatch behind pending work): the failures of its stream, which
  /// an event the scheduler gives the node reports to, so that the work
  /// after it runs and the stream reports the failure. Not owned: a stream
  /// outlives the placement of its work (it is destroyed only once its last
  /// event, which follows this node, has completed).
  StreamFailures* endsOperationOf = nullptr;
  std::vector<Dependency> dependencies;
  Payload payload;

private:
  /// Links nodes whose last reference a release on this thread is about to
  /// drop (see clear).
  Node* releaseNext = nullptr;
};

} // namespace quorvane::Graph
