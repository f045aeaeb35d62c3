/*
 * Keeps each edge recorded at both ends: adding or removing one touches the node's dependencies
 * and the other node's dependents, and destruction unlinks the node unless its graph is tearing
 * down.
 */
#include "graph/template_node.h"

#include "graph/template_graph.h"

namespace quorvane::Template {

Node::~Node() {
  if (graph && graph->tearingDown) return;
  for (Node* dependency : dependencies)
    dependency->dependents.erase(this);
  for (Node* dependent : dependents)
    dependent->dependencies.erase(this);
}

std::string Node::dotDetails(std::uint32_t) const { return {}; }

std::string Node::dotName(bool) const { return {}; }

void Node::addDependency(Node& node, Node& dependency) {
  node.dependencies.insert(&dependency);
  dependency.dependents.insert(&node);
}

void Node::removeDependency(Node& node, Node& dependency) {
  node.dependencies.erase(&dependency);
  dependency.dependents.erase(&node);
}

} // namespace quorvane::Template
