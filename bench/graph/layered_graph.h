// The graph shape the graph benchmarks measure.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "graph/node_kinds.h"
#include "graph/template_graph.h"

namespace quorvane::bench {

inline void nothing(void*) {}

/// Adds `count` host nodes in layers of four, each depending on every node
/// of the layer before: both long paths and fan-in.
inline void addLayers(Template::Graph& graph, std::int64_t count) {
  std::vector<Template::Node*> previous, current;
  for (std::int64_t i = 0; i < count; ++i) {
    auto* node = graph.adopt(std::make_unique<Template::HostFunctionNode>(&graph));
    node->fn = nothing;
    for (Template::Node* dependency : previous)
      Template::Node::addDependency(*node, *dependency);
    current.push_back(node);
    if (current.size() == 4) {
      previous = std::move(current);
      current.clear();
    }
  }
}

} // namespace quorvane::bench
