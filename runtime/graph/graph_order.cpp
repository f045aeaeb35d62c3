#include "graph/graph_order.h"

#include <llvm/ADT/SmallPtrSet.h>

namespace quorvane::Template {

namespace {

struct Frame {
  const Node* node;
  Node::NodeSet::const_iterator next;
};

} // namespace

NodeOrder topologicalOrder(std::span<const Node* const> sinks, std::size_t nodeCount) {
  NodeOrder order;
  if (nodeCount > order.capacity()) order.reserve(nodeCount);
  // Sized once: growing a hashed set through a large graph rehashes it
  // about twenty times.
  llvm::SmallPtrSet<const Node*, 32> visited;
  visited.reserve(nodeCount);
  llvm::SmallVector<Frame, 64> stack;
  for (const Node* sink : sinks) {
    if (!visited.insert(sink).second) continue;
    stack.push_back({sink, sink->getDependencies().begin()});
    while (!stack.empty()) {
      Frame& top = stack.back();
      const Node::NodeSet& dependencies = top.node->getDependencies();
      while (top.next != dependencies.end() && visited.contains(*top.next))
        ++top.next;
      if (top.next == dependencies.end()) {
        order.push_back(top.node);
        stack.pop_back();
        continue;
      }
      const Node* dependency = *top.next++;
      visited.insert(dependency);
      stack.push_back({dependency, dependency->getDependencies().begin()});
    }
  }
  return order;
}

NodeOrder orderFromSinks(std::span<const Node* const> nodes) {
  llvm::SmallVector<const Node*, 64> sinks;
  for (const Node* node : nodes)
    if (node->getDependents().empty()) sinks.push_back(node);
  return topologicalOrder(sinks, nodes.size());
}

bool isAcyclic(std::span<const Node* const> nodes) {
  NodeOrder order = orderFromSinks(nodes);
  if (order.size() != nodes.size()) return false;
  llvm::SmallPtrSet<const Node*, 32> seen;
  seen.reserve(order.size());
  for (const Node* node : order) {
    for (const Node* dependency : node->getDependencies())
      if (!seen.contains(dependency)) return false;
    seen.insert(node);
  }
  return true;
}

} // namespace quorvane::Template
