// The executable graph behind CUgraphExec handles: a private copy of a
// template and the bake of that copy for the stream last launched on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <quorvane/export.h>

#include "foundation/handle_store.h"
#include "engine/event.h"
#include "graph/baked_graph.h"
#include "graph/graph_order.h"
#include "graph/node_kinds.h"
#include "graph/template_graph.h"

namespace quorvane::Graph {
class Scheduler;
}

/// Launches, updates and destruction of one executable graph are serialised
/// by the application; `mutex` serialises bake, findNode and invalidate.
struct QUORVANE_EXPORT CUgraphExec_st : quorvane::HandleObject<quorvane::HandleKind::executableGraph> {
  /// Bit 0: free outstanding graph allocations on relaunch.
  static constexpr std::uint32_t freeOnLaunchFlag = 1;

  /// Copies `graph` (nodes, edges, memory plan) and takes as many
  /// references on its user objects as it holds.
  CUgraphExec_st(const quorvane::Template::Graph& graph, std::uint32_t flags);
  CUgraphExec_st(const CUgraphExec_st&) = delete;
  CUgraphExec_st& operator=(const CUgraphExec_st&) = delete;
  ~CUgraphExec_st();

  /// The executable graph a handle names; code 400 when it names no live one.
  static CUgraphExec_st* fromHandle(CUgraphExec handle) {
    return &quorvane::checkHandle<CUgraphExec_st>(handle, "hGraphExec");
  }

  /// The bake for `stream`: reused while launches stay on it and no node
  /// changed; otherwise lowered anew (cloning, flattening and ordering only
  /// after construction or invalidation). A failure keeps the cached bake.
  /// `streamSerial` is the stream's Stream::serial: a stream made at a
  /// destroyed one's address does not get the bake that holds the destroyed
  /// stream's resources. Tests that pass stand-in streams leave it 0.
  std::shared_ptr<const quorvane::Template::BakedGraph> bake(quorvane::Stream* stream,
                                                             quorvane::Graph::Scheduler& scheduler,
                                                             std::uint64_t streamSerial = 0);
  /// The copy of a node of the template this was made from; code 1 "Could
  /// not find graph node in exec." for any other node.
  quorvane::Template::Node* findNode(const quorvane::Template::Node* node);
  /// How every setter of a node of this graph works (parameters, events,
  /// child graph): the template node as kind `T` (code 1 for another kind),
  /// its copy here, `change` applied to the copy, and the bake forgotten so
  /// that the next launch lowers the change.
  template <class T, class F> void changeNode(quorvane::Template::Node* node, F&& change) {
    T* kind = quorvane::Template::nodeCast<T>(node);
    change(*static_cast<T*>(findNode(kind)));
    invalidate();
  }
  /// The copy of `node` stops (or resumes) doing its work; its dependents
  /// still wait for its dependencies.
  void setEnabled(const quorvane::Template::Node* node, bool enabled) {
    findNode(node)->setDisabled(!enabled);
    invalidate();
  }

  /// Forgets the bake after a node change. Launches already made may still
  /// read it (their kernels' argument records live in it): it is retired,
  /// and deleted once the last launch so far completes.
  void invalidate();

  /// The work of one launch on `stream`: bakes when needed, waits for the
  /// previous launch of this graph, and instantiates the bake. The caller
  /// enqueues it and then reports the stream's last event to `launched`.
  /// `eventStream`, the stream itself when it is a real one, is where the
  /// event nodes take and give failures and traps (BakedGraph::instantiate).
  quorvane::StreamWork prepareLaunch(quorvane::Stream* stream, quorvane::Graph::Scheduler& scheduler,
                                     std::uint64_t streamSerial = 0, quorvane::Stream* eventStream = nullptr);
  void launched(quorvane::Graph::EventPtr lastEvent) { lastLaunch = std::move(lastEvent); }

  /// Replaces the contents with a copy of `graph`, keeping the handle, the
  /// free-on-launch flag and the link to the last launch. Contents that a
  /// running launch may still use are deleted once it completes.
  void update(const quorvane::Template::Graph& graph, quorvane::Graph::Scheduler& scheduler);
  /// Deletes `graph` now, or from a host node once its last launch
  /// completes.
  static void destroy(CUgraphExec_st* graph, quorvane::Graph::Scheduler& scheduler);

  std::uint32_t getFlags() const noexcept { return flags; }
  const quorvane::Template::Graph& getGraph() const { return *contents->graph; }
  const quorvane::Graph::EventPtr& getLastLaunch() const noexcept { return lastLaunch; }

private:
  /// Everything an update replaces.
  struct Contents {
    explicit Contents(const quorvane::Template::Graph& source);

    std::unique_ptr<quorvane::Template::Graph> graph;
    /// The flattened working copy; null when `graph` has no child graphs.
    std::unique_ptr<quorvane::Template::Graph> flattened;
    /// Nodes of `flattened`, or else of `graph`, in lowering order.
    quorvane::Template::NodeOrder lowerOrder;
    bool ordered = false;
    quorvane::Stream* bakedStream = nullptr;
    std::uint64_t bakedStreamSerial = 0;
    std::shared_ptr<const quorvane::Template::BakedGraph> baked;
    quorvane::UserObjectReferences userObjects;
  };

  using Bakes = std::vector<std::shared_ptr<const quorvane::Template::BakedGraph>>;

  /// Runs `deleter` now, or after the last launch when it is still pending.
  static void afterLastLaunch(const quorvane::Graph::EventPtr& lastLaunch, quorvane::Graph::Scheduler& scheduler,
                              std::function<void()> deleter);
  /// Keeps the current bake until the launches made so far are done.
  void retireBake(Contents& c);
  /// Hands the retired bakes to a host node behind the last launch so far.
  void releaseRetiredBakes(quorvane::Graph::Scheduler& scheduler);

  quorvane::Graph::EventPtr lastLaunch;
  /// Bakes replaced while a launch may still run them; guarded by `mutex`.
  Bakes retiredBakes;
  std::uint32_t flags;
  std::mutex mutex;
  std::unique_ptr<Contents> contents;
};
