// The node of a graph template: identity, edges and the operations every
// node kind provides (lowering, cloning, DOT texts).
#pragma once

#include <quorvane/export.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallPtrSet.h>

#include <cuda.h>

#include "foundation/handle_store.h"
#include "engine/stream_work.h"

namespace quorvane::Graph {
class Scheduler;
}

namespace quorvane {
class Stream;
}

namespace quorvane::Template {

class Graph;
class LoweredGraph;
class Node;

/// The CUDA node type numbers.
enum class NodeType : std::uint32_t {
  kernel = 0,
  copy = 1,
  fill = 2,
  host = 3,
  subgraph = 4,
  empty = 5,
  eventWait = 6,
  eventRecord = 7,
  memAlloc = 10,
  memFree = 11,
};

/// The exit nodes of work items already made for other nodes of one
/// lowering run: all a dependent needs of them. Each lowered node keeps its
/// position in this table, so a dependency is found without hashing; the
/// entry's node confirms the position, so a position left by an earlier run
/// is never taken for this run's. Only exits are kept: whole work items
/// would spread every dependency lookup of a large graph over tens of
/// megabytes.
class Lowerings {
public:
  explicit Lowerings(std::size_t nodeCount) { entries.reserve(nodeCount); }
  /// Records `exit` as the exit of `node`'s work.
  void add(const Node* node, quorvane::Graph::NodePtr exit);
  /// Null when `node` has not been lowered in this run.
  const quorvane::Graph::NodePtr* findExit(const Node* node) const;

private:
  struct Entry {
    const Node* node;
    quorvane::Graph::NodePtr exit;
  };
  std::vector<Entry> entries;
};

/// What a node lowers for: the stream the graph is baked for (null while
/// streams are not available to graphs) and the scheduler whose pools
/// supply nodes and events.
struct LoweringTarget {
  Stream* stream = nullptr;
  quorvane::Graph::Scheduler& scheduler;
};

/// Nodes have no lock: they follow their graph, which the application
/// serialises.
class QUORVANE_EXPORT Node : public HandleObject<HandleKind::graphNode> {
public:
  /// Both edge sets keep 8 neighbours without a heap allocation; more
  /// in place would make every node several cache lines larger, and walks of
  /// large graphs slower per node.
  using NodeSet = llvm::SmallPtrSet<Node*, 8>;

  Node(Template::Graph* graph, NodeType type) : graph(graph), type(type) {}
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  /// Unlinks the node from both sides of every edge, so a node can be
  /// deleted at any time without leaving a pointer to it elsewhere; when its
  /// graph deletes all its nodes at once there is nothing left to unlink.
  virtual ~Node();

  /// The node's own work; never wires its dependencies.
  virtual StreamWork operator()(const LoweringTarget& target, LoweredGraph& lowered,
                                Lowerings& lowerings) const = 0;
  /// A copy of this node for `target` (see each kind for its local id rule).
  virtual Node* clone(Template::Graph* target) const = 0;
  virtual const char* dotShape() const { return "square"; }
  virtual std::string typeName() const = 0;
  virtual std::string dotDetails(std::uint32_t flags) const;
  virtual std::string dotName(bool verbose) const;

  static void addDependency(Node& node, Node& dependency);
  /// An absent edge is ignored.
  static void removeDependency(Node& node, Node& dependency);
  /// Fills `copy`'s two sets from `original`'s through `cloneMap`; only
  /// `copy` changes (the neighbour's own call fills the other side).
  template <class Map> static void copyEdges(Node& copy, const Node& original, const Map& cloneMap) {
    for (Node* dependency : original.dependencies)
      copy.dependencies.insert(cloneMap.lookup(dependency));
    for (Node* dependent : original.dependents)
      copy.dependents.insert(cloneMap.lookup(dependent));
  }

  /// The node behind a handle; no checks.
  /// The node a handle names: null for null, code 400 for a handle that
  /// names no live node.
  static Node* fromHandle(CUgraphNode handle) {
    if (handle && !isLiveHandle(handle, HandleKind::graphNode)) [[unlikely]]
      refuseHandle("node", HandleKind::graphNode);
    return reinterpret_cast<Node*>(handle);
  }
  CUgraphNode handle() { return reinterpret_cast<CUgraphNode>(this); }

  Template::Graph* getGraph() const noexcept { return graph; }
  NodeType getType() const noexcept { return type; }
  std::uint32_t getLocalId() const noexcept { return localId; }
  bool isDisabled() const noexcept { return disabled != 0; }
  void setDisabled(bool value) noexcept { disabled = value ? 1 : 0; }
  const NodeSet& getDependencies() const noexcept { return dependencies; }
  const NodeSet& getDependents() const noexcept { return dependents; }

protected:
  /// Copy rule of cloning: graph `target`, the source's local id, type and
  /// disabled flag; not inserted into `target`.
  Node(Template::Graph* target, const Node& source)
      : graph(target), localId(source.localId), type(source.type), disabled(source.disabled) {}

private:
  friend class Template::Graph;

  friend class Lowerings;

  Template::Graph* graph;
  std::uint32_t localId = 0;
  NodeType type;
  std::uint8_t disabled = 0;
  /// The node's position in the table of the lowering run that last reached
  /// it. Written while its graph is lowered, which the graph's owner
  /// serialises like every other use of it.
  mutable std::uint32_t loweringPosition = 0;
  NodeSet dependencies;
  NodeSet dependents;
};

inline void Lowerings::add(const Node* node, quorvane::Graph::NodePtr exit) {
  node->loweringPosition = static_cast<std::uint32_t>(entries.size());
  entries.push_back({node, std::move(exit)});
}

inline const quorvane::Graph::NodePtr* Lowerings::findExit(const Node* node) const {
  const std::uint32_t position = node->loweringPosition;
  if (position >= entries.size() || entries[position].node != node) return nullptr;
  return &entries[position].exit;
}

} // namespace quorvane::Template
