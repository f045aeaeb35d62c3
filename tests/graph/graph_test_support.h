// Small builders for graph-template tests.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "graph/node_kinds.h"
#include "graph/template_graph.h"

namespace quorvane::Template::test {

/// Adds an empty node that depends on `dependencies`.
inline Node* addEmpty(Graph& graph, std::initializer_list<Node*> dependencies = {}) {
  Node* node = graph.adopt(std::make_unique<EmptyNode>(&graph));
  for (Node* dependency : dependencies)
    Node::addDependency(*node, *dependency);
  return node;
}

/// `count` empty nodes; edge {a, b} makes node b depend on node a.
inline std::vector<Node*> buildGraph(Graph& graph, std::size_t count,
                                     const std::vector<std::pair<std::size_t, std::size_t>>& edges) {
  std::vector<Node*> nodes;
  for (std::size_t i = 0; i < count; ++i)
    nodes.push_back(addEmpty(graph));
  for (auto [from, to] : edges)
    Node::addDependency(*nodes[to], *nodes[from]);
  return nodes;
}

/// A child-graph node owning `child` (not cloned).
inline SubgraphNode* addSubgraph(Graph& graph, std::unique_ptr<Graph> child,
                                 std::initializer_list<Node*> dependencies = {}) {
  SubgraphNode* node = graph.adopt(std::make_unique<SubgraphNode>(&graph, std::move(child)));
  for (Node* dependency : dependencies)
    Node::addDependency(*node, *dependency);
  return node;
}

/// Every edge is symmetric and stays inside the graph.
inline bool edgesConsistent(const Graph& graph) {
  for (Node* node : graph.getNodes()) {
    for (Node* dependency : node->getDependencies())
      if (!graph.contains(dependency) || !dependency->getDependents().contains(node)) return false;
    for (Node* dependent : node->getDependents())
      if (!graph.contains(dependent) || !dependent->getDependencies().contains(node)) return false;
  }
  return true;
}

} // namespace quorvane::Template::test
