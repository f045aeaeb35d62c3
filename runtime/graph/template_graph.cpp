#include "graph/template_graph.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include <cuda_runtime_api.h>
#include <veldo/exception.h>

#include "foundation/write_prefetch.h"
#include "graph/graph_order.h"
#include "graph/node_kinds.h"

namespace quorvane::Template {

namespace {

/// First hands out 1.
std::atomic<std::uint32_t> nextGraphId{1};

using GraphPairs = llvm::SmallVector<std::pair<const Graph*, Graph*>, 4>;

/// How many nodes ahead a graph's teardown asks for the node it deletes.
constexpr std::size_t teardownDistance = 8;

/// The nodes of `byLocalId`, in its order.
void collectById(const std::vector<Node*>& byLocalId, SortedNodes& placed) {
  for (Node* node : byLocalId)
    if (node) placed.push_back(node);
}

[[noreturn]] void throwCycle() {
  throw veldo::ErrorCodeException<cudaError>(
      cudaErrorInvalidValue, "graph cannot be instantiated because it contains a dependency cycle. Tip: "
                             "cudaGraphDebugDotPrint() can be used visualise the graph for debugging.");
}

} // namespace

Graph::Graph() : id(nextGraphId.fetch_add(1, std::memory_order_relaxed)) {}

Graph::~Graph() {
  // Child graphs are taken out of their nodes and deleted from this list, so
  // deep nesting costs list entries, not stack frames.
  llvm::SmallVector<std::unique_ptr<Graph>, 4> children;
  auto deleteNodes = [&children](Graph& graph) {
    // Every edge joins two nodes of one graph: once all of them go, no node
    // needs to unlink itself from its neighbours, which in a large graph
    // would touch scattered neighbours of each node deleted.
    graph.tearingDown = true;
    // By local id where ids are unique: nodes are made in that order, so
    // their blocks are freed one after the next instead of all over the heap.
    SortedNodes doomed;
    if (graph.idsRepeat)
      doomed.assign(graph.nodes.begin(), graph.nodes.end());
    else
      collectById(graph.byLocalId, doomed);
    graph.nodes.clear();
    graph.byLocalId.clear();
    graph.placedCount = 0;
    for (std::size_t i = 0; i < doomed.size(); ++i) {
      // Nodes made at different times lie apart on the heap: each is asked
      // for a few deletions ahead.
      if (i + teardownDistance < doomed.size()) prefetchForWrite(doomed[i + teardownDistance]);
      Node* node = doomed[i];
      if (node->getType() == NodeType::subgraph)
        if (auto child = static_cast<SubgraphNode*>(node)->takeChild()) children.push_back(std::move(child));
      // Deleted with the rest, whatever graph it names: it skips unlinking.
      node->graph = &graph;
      delete node;
    }
  };
  deleteNodes(*this);
  while (!children.empty()) {
    std::unique_ptr<Graph> child = std::move(children.back());
    children.pop_back();
    deleteNodes(*child);
  }
}

void Graph::repeatIds() {
  if (idsRepeat) return;
  indexed();
  idsRepeat = true;
  byLocalId.clear();
  placedCount = 0;
}

const Graph::NodeSet& Graph::indexed() const {
  if (!nodesIndexed) {
    nodes.reserve(static_cast<unsigned>(placedCount));
    for (Node* node : byLocalId)
      if (node) nodes.insert(node);
    nodesIndexed = true;
  }
  return nodes;
}

void Graph::destroyNode(Node* node) {
  forget(node);
  delete node;
}

void Graph::removeNewest(Node* node) {
  if (node->localId + 1 == nextLocalId) --nextLocalId;
  destroyNode(node);
}

std::uint32_t Graph::sortInto(SortedNodes& sorted) const {
  sorted.clear();
  // Read from the table by id where ids are unique and few are unused.
  if (const std::uint32_t bound = idBound()) {
    collectById(byLocalId, sorted);
    return bound;
  }
  // Sorted as (id, node) pairs: comparing through the node pointers would
  // read a scattered node per comparison, a cache miss each in large graphs.
  std::vector<std::pair<std::uint32_t, Node*>> keyed;
  keyed.reserve(size());
  for (Node* node : indexed())
    keyed.emplace_back(node->getLocalId(), node);
  std::sort(keyed.begin(), keyed.end());
  sorted.reserve(keyed.size());
  for (const auto& entry : keyed)
    sorted.push_back(entry.second);
  return 0;
}

SortedNodes Graph::sortedNodes() const {
  SortedNodes sorted;
  sortInto(sorted);
  return sorted;
}

NodeOrder Graph::lowerOrder() const {
  SortedNodes sorted;
  const std::uint32_t idBound = sortInto(sorted);
  return checkedOrder(std::span<const Node* const>(sorted.data(), sorted.size()), idBound).order;
}

NodeOrder Graph::checkedLowerOrder(const SortedNodes& sorted, std::uint32_t idBound) const {
  CheckedOrder checked = checkedOrder(std::span<const Node* const>(sorted.data(), sorted.size()), idBound);
  if (!checked.acyclic) throwCycle();
  return std::move(checked.order);
}

void Graph::checkAcyclic(std::uint32_t* result) const {
  SortedNodes sorted;
  const std::uint32_t idBound = sortInto(sorted);
  const bool acyclic = checkedOrder(std::span<const Node* const>(sorted.data(), sorted.size()), idBound).acyclic;
  if (result) *result = acyclic ? 0 : 2;
  if (!acyclic) throwCycle();
}

std::unique_ptr<Graph> Graph::clone(const Graph& source, NodeOrder* order) {
  // Every graph that will be copied is checked before anything is made;
  // the source is sorted and ordered once, for the check and the copy.
  SortedNodes sorted;
  const std::uint32_t idBound = source.sortInto(sorted);
  NodeOrder sourceOrder = source.checkedLowerOrder(sorted, idBound);
  llvm::SmallVector<const Graph*, 4> toCheck;
  bool childGraphNodes = false;
  auto addChildren = [&](auto& nodes) {
    for (const Node* node : nodes)
      if (node->getType() == NodeType::subgraph) {
        childGraphNodes = true;
        if (const Graph* child = static_cast<const SubgraphNode*>(node)->getChild()) toCheck.push_back(child);
      }
  };
  addChildren(sorted);
  const bool ordersCopy = order && !childGraphNodes;
  while (!toCheck.empty()) {
    const Graph* graph = toCheck.pop_back_val();
    graph->checkAcyclic();
    addChildren(graph->getNodes());
  }
  auto result = std::make_unique<Graph>();
  result->nextLocalId = source.nextLocalId;
  GraphPairs pending;
  result->copyNodesFrom(source, sorted, idBound, pending);
  while (!pending.empty()) {
    auto [from, to] = pending.pop_back_val();
    to->nextLocalId = from->nextLocalId;
    SortedNodes childSorted;
    const std::uint32_t childBound = from->sortInto(childSorted);
    to->copyNodesFrom(*from, childSorted, childBound, pending);
  }
  if (order) order->clear();
  if (ordersCopy) {
    order->reserve(sourceOrder.size());
    for (const Node* node : sourceOrder)
      order->push_back(result->cloneMap.lookup(node));
  }
  return result;
}

void Graph::copyNodesFrom(const Graph& source, const SortedNodes& sorted, std::uint32_t idBound,
                          llvm::SmallVectorImpl<std::pair<const Graph*, Graph*>>& pending) {
  cloneMap.reset(idBound, source.size(), source.getId(), source.getNextLocalId());
  // This graph is empty: the set waits until something asks for it.
  nodesIndexed = false;
  byLocalId.reserve(nextLocalId);
  // By local id: the copies are then allocated, and later walked, roughly in
  // the order their graph's walks visit them.
  for (const Node* node : sorted) {
    Node* copy;
    if (node->getType() == NodeType::subgraph) {
      const auto& subgraph = static_cast<const SubgraphNode&>(*node);
      std::unique_ptr<Graph> shell = subgraph.getChild() ? std::make_unique<Graph>() : nullptr;
      Graph* shellGraph = shell.get();
      copy = new SubgraphNode(this, subgraph, std::move(shell));
      if (shellGraph) pending.push_back({subgraph.getChild(), shellGraph});
    } else {
      copy = node->clone(this);
    }
    cloneMap.add(node, copy);
    if (nodesIndexed) nodes.insert(copy);
    place(copy);
  }
  for (const Node* node : sorted)
    Node::copyEdges(*cloneMap.lookup(node), *node, cloneMap);
  memoryPlan.copyFrom(source.memoryPlan, cloneMap);
}

void Graph::flatten() {
  // A work list instead of recursion: a child's own child-graph nodes join
  // this graph and are inlined by a later turn of the loop.
  llvm::SmallVector<SubgraphNode*, 8> work;
  for (Node* node : indexed())
    if (node->getType() == NodeType::subgraph) work.push_back(static_cast<SubgraphNode*>(node));
  while (!work.empty()) {
    SubgraphNode* parent = work.pop_back_val();
    std::unique_ptr<Graph> child = parent->takeChild();
    if (!child) {
      parent->replaceChild(nullptr);
      continue;
    }
    // A disabled child-graph node stands for all of its child's work: each
    // inlined node (and, through them, any nested child) is disabled too.
    const bool disabled = parent->isDisabled();
    for (Node* node : child->getNodes()) {
      if (disabled) node->setDisabled(true);
      if (node->dependencies.empty())
        for (Node* dependency : parent->dependencies)
          Node::addDependency(*node, *dependency);
      if (node->dependents.empty())
        for (Node* dependent : parent->dependents)
          Node::addDependency(*dependent, *node);
      node->graph = this;
      repeatIds();
      nodes.insert(node);
      if (node->getType() == NodeType::subgraph) work.push_back(static_cast<SubgraphNode*>(node));
    }
    // An empty child keeps the ordering it stood for.
    if (child->size() == 0)
      for (Node* dependent : parent->dependents)
        for (Node* dependency : parent->dependencies)
          Node::addDependency(*dependent, *dependency);
    child->nodes.clear();
    child->byLocalId.clear();
    child->placedCount = 0;
    forget(parent);
    delete parent;
  }
}

} // namespace quorvane::Template
