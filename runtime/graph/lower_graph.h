// Lowering: the flattened executable copy of a graph becomes one stream work
// item of pooled scheduler nodes for one stream.
#pragma once

#include <span>

#include <quorvane/export.h>

#include "graph/lowered_graph.h"
#include "graph/template_node.h"

namespace quorvane::Template {

/// `order` lists every node of one flattened graph, each after all its
/// dependencies. Each enabled node lowers through its own operator; a
/// disabled one becomes an empty host node, so its dependents still wait for
/// its dependencies. The result hands at most two nodes to the scheduler.
QUORVANE_EXPORT LoweredGraph lowerGraph(std::span<const Node* const> order, const LoweringTarget& target);

} // namespace quorvane::Template
