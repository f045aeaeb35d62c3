// Listing and editing the nodes and edges of a graph.
#include <algorithm>
#include <utility>

#include <llvm/ADT/SmallVector.h>

#include "foundation/api_error.h"
#include "device_api/context_api_support.h"
#include "graph/api/graph_operations.h"
#include "graph/template_graph.h"

namespace veldo::cuda {

using quorvane::ApiError;
using quorvane::Template::Graph;
using quorvane::Template::Node;

namespace {

// Every listing that runs out of caller space throws this one error, so callers cannot tell which
// array was too short.
[[noreturn]] void outOfSpace() { throw ApiError(cudaErrorInvalidValue, "Not enough space in output buffer!"); }

/// Nulls the unused tail of an output array of `capacity` entries.
void clearTail(CUgraphNode* out, std::size_t used, std::size_t capacity) {
  // Only entries past `used` are nulled; with capacity 5 and 3 items, out[3] and out[4] become
  // null and out[0..2] are left for the caller to fill.
  if (capacity > used) std::fill(out + used, out + capacity, nullptr);
}

/// The graph keeps no edge data: every edge is a plain full dependency.
void clearEdgeData(CUgraphEdgeData* edgeData, std::size_t capacity) {
  // All `capacity` records are zeroed, not just the used ones, so the whole caller buffer reads as
  // plain dependencies.
  if (edgeData) std::fill_n(edgeData, capacity, CUgraphEdgeData{});
}

/// Writes the graph's nodes that `matches` accepts, in the set's own order.
template <class Predicate>
void listNodes(CUgraph handle, CUgraphNode* out, std::size_t* count, const char* countName, Predicate matches) {
  // The graph is checked before the count pointer, so a call with both null reports the graph.
  checkNotNull(handle, "graph");
  checkNotNull(count, countName);
  // *count is read as capacity before it is overwritten with the number found.
  const std::size_t capacity = *count;
  std::size_t found = 0;
  for (Node* node : Graph::fromHandle(handle)->getNodes()) {
    if (!matches(*node)) continue;
    if (out) {
      // The overflow is detected at the first match past capacity: with capacity 2 and three
      // matches, out[0] and out[1] are written and then the throw leaves *count still holding 2.
      if (found == capacity) outOfSpace();
      out[found] = node->handle();
    }
    ++found;
  }
  *count = found;
  // A null out asks for the count only, so the tail is cleared only when an array was given.
  if (out) clearTail(out, found, capacity);
}

/// Both edge sets are unordered; listings give them by local id.
llvm::SmallVector<Node*, 64> byLocalId(const Node::NodeSet& set) {
  // The copy is needed because the set itself has no order; sorting by local id gives repeatable
  // listings.
  llvm::SmallVector<Node*, 64> sorted(set.begin(), set.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const Node* a, const Node* b) { return a->getLocalId() < b->getLocalId(); });
  return sorted;
}

void listNeighbours(CUgraphNode handle, CUgraphNode* out, CUgraphEdgeData* edgeData, std::size_t* count,
                    bool dependents) {
  checkNotNull(handle, "node");
  checkNotNull(count, "pNumDeps");
  const Node& node = *Node::fromHandle(handle);
  const Node::NodeSet& set = dependents ? node.getDependents() : node.getDependencies();
  const std::size_t capacity = *count;
  *count = set.size();
  // A zero capacity or a null array is a count-only query; edgeData is left untouched in that
  // case.
  if (capacity == 0 || !out) return;
  // The space check runs before anything is written, so on overflow the caller's arrays are
  // unchanged, though *count already holds the needed size.
  if (capacity < set.size()) outOfSpace();
  llvm::SmallVector<Node*, 64> sorted = byLocalId(set);
  // Clearing the tail first is harmless because it touches only indices at or past sorted.size(),
  // which the copy loop below never writes.
  clearTail(out, sorted.size(), capacity);
  for (std::size_t i = 0; i < sorted.size(); ++i)
    out[i] = sorted[i]->handle();
  clearEdgeData(edgeData, capacity);
}

/// Checks every pair with `checkPair` before `apply` changes any edge, so a
/// refused call changes nothing.
template <class Check, class Apply>
void forEachPair(const CUgraphNode* from, const CUgraphNode* to, std::size_t count, Check checkPair, Apply apply) {
  // Both arrays must be non-null even if every pair would be refused; callers return early for a
  // zero count before reaching this.
  checkNotNull(from, "from");
  checkNotNull(to, "to");
  // The first pass only checks; if pair i is refused, no edge from pairs 0..i-1 has been changed
  // yet.
  for (std::size_t i = 0; i < count; ++i)
    checkPair(i, Node::fromHandle(from[i]), Node::fromHandle(to[i]));
  for (std::size_t i = 0; i < count; ++i)
    apply(*Node::fromHandle(from[i]), *Node::fromHandle(to[i]));
}

} // namespace

void graphGetNodes(CUgraph graph, CUgraphNode* nodes, std::size_t* count) {
  // The accept-all predicate makes this a plain node listing under the count's own parameter name.
  listNodes(graph, nodes, count, "numNodes", [](const Node&) { return true; });
}

void graphGetRootNodes(CUgraph graph, CUgraphNode* nodes, std::size_t* count) {
  // A root is a node with no dependencies.
  listNodes(graph, nodes, count, "pNumRootNodes", [](const Node& node) { return node.getDependencies().empty(); });
}

void graphGetEdges(CUgraph handle, CUgraphNode* from, CUgraphNode* to, CUgraphEdgeData* edgeData,
                   std::size_t* count) {
  checkNotNull(handle, "graph");
  checkNotNull(count, "numEdges");
  // Ordered by (to local id, from local id).
  llvm::SmallVector<std::pair<Node*, Node*>, 64> edges;
  // For each target in sortedNodes order, its dependencies are taken by local id; with edges 0->1,
  // 0->2 and 1->2 the list is (0,1), (0,2), (1,2).
  for (Node* node : Graph::fromHandle(handle)->sortedNodes())
    for (Node* dependency : byLocalId(node->getDependencies()))
      edges.emplace_back(dependency, node);
  const std::size_t capacity = *count;
  *count = edges.size();
  // A zero capacity returns only the count, even if the arrays are non-null.
  if (capacity == 0) return;
  // Each side is written only if its array is non-null; a null from with a non-null to still fills
  // to, and the space check runs per non-null array.
  auto write = [&](CUgraphNode* out, auto side) {
    if (!out) return;
    if (capacity < edges.size()) outOfSpace();
    clearTail(out, edges.size(), capacity);
    for (std::size_t i = 0; i < edges.size(); ++i)
      out[i] = side(edges[i])->handle();
  };
  write(from, [](const std::pair<Node*, Node*>& edge) { return edge.first; });
  write(to, [](const std::pair<Node*, Node*>& edge) { return edge.second; });
  // Edge records are zeroed whenever capacity is non-zero, even if both node arrays were null.
  clearEdgeData(edgeData, capacity);
}

void graphNodeGetDependencies(CUgraphNode node, CUgraphNode* nodes, CUgraphEdgeData* edgeData, std::size_t* count) {
  listNeighbours(node, nodes, edgeData, count, false);
}

void graphNodeGetDependentNodes(CUgraphNode node, CUgraphNode* nodes, CUgraphEdgeData* edgeData,
                                std::size_t* count) {
  listNeighbours(node, nodes, edgeData, count, true);
}

void graphAddDependencies(CUgraph handle, const CUgraphNode* from, const CUgraphNode* to, std::size_t count) {
  checkNotNull(handle, "graph");
  // A zero count returns before the pair arrays are checked, so null arrays with a zero count are
  // accepted.
  if (count == 0) return;
  const Graph& graph = *Graph::fromHandle(handle);
  // Within one call a pair may repeat: adding it again changes nothing.
  forEachPair(
      from, to, count,
      [&](std::size_t i, const Node* source, const Node* target) {
        // Each refusal names the offending index; the index is passed twice so formats that
        // mention it once or twice both fill in.
        auto refuse = [i](const char* format) { throw ApiError(cudaErrorInvalidValue, format, i, i); };
        if (!source) refuse("from[%lu] is nullptr");
        if (!target) refuse("to[%lu] is nullptr");
        if (source == target) refuse("from[%lu] == to[%lu]");
        if (!graph.contains(source)) refuse("from[%lu] is not a member of `graph`");
        if (!graph.contains(target)) refuse("to[%lu] is not a member of `graph`");
        // An edge that already exists in the graph is refused, unlike a pair repeated inside this
        // call, which the check pass cannot see because nothing has been applied yet.
        if (target->getDependencies().contains(const_cast<Node*>(source)))
          refuse("dependency from[%lu] already exists");
      },
      [](Node& source, Node& target) { Node::addDependency(target, source); });
}

void graphRemoveDependencies(CUgraph handle, const CUgraphNode* from, const CUgraphNode* to, std::size_t count) {
  // Here the zero count returns before the graph handle is checked, so a null graph with a zero
  // count succeeds.
  if (count == 0) return;
  checkNotNull(handle, "graph");
  const Graph& graph = *Graph::fromHandle(handle);
  // Any graph holding memory nodes refuses every removal, before the pairs are looked at.
  if (graph.hasMemoryNodes())
    throw ApiError(cudaErrorInvalidValue, "Cannot change the topology of a graph with memory nodes.");
  forEachPair(
      from, to, count,
      [&](std::size_t, const Node* source, const Node* target) {
        auto refuse = [](const char* text) { throw ApiError(cudaErrorInvalidValue, text); };
        if (!source) refuse("from has nullptr element");
        if (!target) refuse("to has nullptr element");
        // Membership, not the node's own graph field: a node of another
        // graph is never in this one's set, and the set is safe to ask.
        if (!graph.contains(source)) refuse("from has node whose graph is not graph");
        if (!graph.contains(target)) refuse("to has node whose graph is not graph");
        // Removing an edge that does not exist refuses the whole call, and nothing is removed.
        if (!target->getDependencies().contains(const_cast<Node*>(source)))
          refuse("Removing non-existent dependency.");
      },
      [](Node& source, Node& target) { Node::removeDependency(target, source); });
}

} // namespace veldo::cuda
