// The graph template behind graph handles: owns and numbers its nodes and
// offers the whole-graph operations (clone, order by id, flatten, cycle
// check).
#pragma once

#include <quorvane/export.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <llvm/ADT/DenseMap.h>
#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallVector.h>

#include <cuda.h>

#include "graph/clone_map.h"
#include "graph/graph_memory_plan.h"
#include "graph/graph_order.h"
#include "graph/template_node.h"
#include "graph/user_object.h"

namespace quorvane::Template {

using SortedNodes = llvm::SmallVector<Node*, 64>;

/// A template: never run itself; executable graphs take clones. No lock:
/// the application must not use one graph from two threads at once.
class QUORVANE_EXPORT Graph : public HandleObject<HandleKind::graph> {
public:
  using NodeSet = llvm::SmallPtrSet<Node*, 32>;

  /// A new empty graph with the next process-wide graph id.
  Graph();
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;
  /// Deletes every node, child graphs included, without recursing once per
  /// nesting level, then releases the user-object references.
  ~Graph();

  /// The graph a handle names: null for null, code 400 for a handle that
  /// names no live graph.
  static Graph* fromHandle(CUgraph handle) {
    if (handle && !isLiveHandle(handle, HandleKind::graph)) [[unlikely]]
      refuseHandle("graph", HandleKind::graph);
    return reinterpret_cast<Graph*>(handle);
  }
  CUgraph handle() { return reinterpret_cast<CUgraph>(this); }

  /// Deep copy with a fresh id and the same next local id; the clone maps
  /// each source node to its copy and holds no user-object references.
  /// Code 1 and the cycle message, before anything is made, when `source`
  /// or a child graph in it has a dependency cycle. `order`, when given and
  /// `source` has no child-graph nodes, receives a lowering order of the
  /// copy: the source's order, taken by the cycle check, through the clone
  /// map; else it is left empty.
  static std::unique_ptr<Graph> clone(const Graph& source, NodeOrder* order = nullptr);

  /// Takes the next local id for `node`, inserts it and returns it.
  template <class T> T* adopt(std::unique_ptr<T> node) {
    node->localId = nextLocalId++;
    if (nodesIndexed) nodes.insert(node.get());
    place(node.get());
    return node.release();
  }
  /// Removes `node` from the graph and deletes it (it unlinks itself).
  void destroyNode(Node* node);
  /// Takes back the node added last by a refused add, with its local id.
  void removeNewest(Node* node);

  /// All nodes by ascending local id.
  SortedNodes sortedNodes() const;
  /// The order nodes are lowered in: every node after its dependencies,
  /// walking back from the sinks by local id. Nodes on or behind a cycle
  /// with no path to a sink are left out.
  NodeOrder lowerOrder() const;
  /// Replaces every child-graph node by its child graph's nodes, at every
  /// depth; each dependency of a child-graph node precedes the child's entry
  /// nodes and each dependent follows its exit nodes. Destructive: only for
  /// working copies.
  void flatten();
  /// Code 1 and the cycle message when the graph has a dependency cycle;
  /// `result` (when given) receives 2 then, else 0.
  void checkAcyclic(std::uint32_t* result = nullptr) const;

  /// A bound on the local ids when every node has an id of its own and few
  /// ids are unused (walks then index tables by id); 0 for a flattened copy,
  /// whose inlined nodes keep their child graph's ids, or a graph that lost
  /// most of its nodes.
  std::uint32_t idBound() const noexcept {
    return !idsRepeat && nextLocalId <= 4 * size() + 64 ? nextLocalId : 0;
  }
  bool contains(const Node* node) const { return indexed().contains(const_cast<Node*>(node)); }
  const NodeSet& getNodes() const { return indexed(); }
  std::size_t size() const noexcept { return idsRepeat ? nodes.size() : placedCount; }
  std::uint32_t getId() const noexcept { return id; }
  std::uint32_t getNextLocalId() const noexcept { return nextLocalId; }
  /// The copy of `source` in this clone; null when there is none or it was
  /// destroyed. `source` is compared by address first: it may be null, or
  /// destroyed before the clone was made. Only a match is read, so that a
  /// node made since at a destroyed source's address gets no copy.
  Node* findClone(const Node* source) const {
    Node* copy = cloneMap.find(source);
    return copy && contains(copy) && cloneMap.mayBeSource(*source) ? copy : nullptr;
  }
  /// The copy of `source`, a node of the graph this clone was made from
  /// that still exists; null when there is none.
  Node* cloneOf(const Node& source) const { return cloneMap.lookup(&source); }
  bool hasMemoryNodes() const noexcept { return memoryPlan.hasMemoryNodes(); }
  /// The graph of a child-graph node: it takes no memory nodes, which every
  /// copy of it would place at the same addresses.
  bool isChildGraph() const noexcept { return childGraph; }
  void markChildGraph() noexcept { childGraph = true; }

  UserObjectReferences userObjects;
  GraphMemoryPlan memoryPlan;

private:
  friend class Node;
  template <class T> friend T* insertClone(Graph& target, std::unique_ptr<T> node);

  /// Copies `source`'s nodes (`sorted`: all of them by local id, placed
  /// by id below `idBound` as `sortInto` tells) and edges into this empty
  /// graph; child graphs get empty shells that are appended to `pending`
  /// with their sources.
  void copyNodesFrom(const Graph& source, const SortedNodes& sorted, std::uint32_t idBound,
                     llvm::SmallVectorImpl<std::pair<const Graph*, Graph*>>& pending);
  /// Fills `sorted` with all nodes by ascending local id. Returns the local
  /// id bound when every node has an id of its own below it (then placed by
  /// id, without comparisons), else 0 (a flattened copy: sorted).
  std::uint32_t sortInto(SortedNodes& sorted) const;
  /// `checkAcyclic` on nodes `sortInto` gave; returns their order.
  NodeOrder checkedLowerOrder(const SortedNodes& sorted, std::uint32_t idBound) const;
  /// Enters `node` in `byLocalId` (again: no change); a repeated id marks
  /// the ids repeating, and the set alone holds the nodes from then on.
  void place(Node* node) {
    if (idsRepeat) return;
    const std::uint32_t id = node->localId;
    if (id >= byLocalId.size()) byLocalId.resize(id + 1, nullptr);
    if (byLocalId[id] == node) return;
    if (byLocalId[id]) {
      repeatIds();
      nodes.insert(node);
      return;
    }
    byLocalId[id] = node;
    ++placedCount;
  }
  /// Takes `node` out of the set and `byLocalId`.
  void forget(Node* node) {
    if (nodesIndexed) nodes.erase(node);
    if (!idsRepeat && node->localId < byLocalId.size() && byLocalId[node->localId] == node) {
      byLocalId[node->localId] = nullptr;
      --placedCount;
    }
  }
  /// From now on the set alone holds the nodes.
  void repeatIds();
  /// The set of nodes, filled from `byLocalId` first where a clone left it
  /// empty.
  const NodeSet& indexed() const;

  std::uint32_t nextLocalId = 0;
  std::uint32_t id;
  /// Every node, once `nodesIndexed`. A clone leaves it empty: an executable
  /// graph's copy rarely needs more than `byLocalId`, and a large graph's
  /// set costs a scattered write per node. Filled by the first reader, so
  /// reads too follow the rule of one thread at a time.
  mutable NodeSet nodes;
  mutable bool nodesIndexed = true;
  /// Every node at the slot of its local id (null where none) while ids do
  /// not repeat: walks by id read this table in order, where the set yields
  /// its nodes in hash order, scattered over the heap.
  std::vector<Node*> byLocalId;
  /// The nodes in `byLocalId`.
  std::size_t placedCount = 0;
  CloneMap cloneMap;
  /// Set once flattening moved a child graph's nodes here, or a clone of
  /// such a graph copied two nodes with one id; `byLocalId` is empty then.
  bool idsRepeat = false;
  /// Set while the destructor deletes every node at once.
  bool tearingDown = false;
  bool childGraph = false;
};

/// Creation rule of cloning: a node made in `target` as node creation
/// makes it (next local id, enabled, inserted).
template <class T> T* insertClone(Graph& target, std::unique_ptr<T> node) { return target.adopt(std::move(node)); }

} // namespace quorvane::Template
