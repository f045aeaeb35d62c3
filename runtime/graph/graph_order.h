// The order in which a graph's nodes are lowered, and the cycle test built
// on it.
#pragma once

#include <quorvane/export.h>

#include <cstddef>
#include <span>

#include <llvm/ADT/SmallVector.h>

#include "graph/template_node.h"

namespace quorvane::Template {

using NodeOrder = llvm::SmallVector<const Node*, 64>;

/// Every node that a sink reaches through dependencies, once, after all its
/// dependencies: a depth-first walk backwards from each sink in turn. The
/// walk keeps its own stack, so a long chain costs heap, not call depth.
/// `nodeCount` only sizes the result.
QUORVANE_EXPORT NodeOrder topologicalOrder(std::span<const Node* const> sinks, std::size_t nodeCount);

/// `topologicalOrder` from the nodes of `nodes` without dependents, in the
/// given order: the bake's order when `nodes` are a graph's by local id.
QUORVANE_EXPORT NodeOrder orderFromSinks(std::span<const Node* const> nodes);

/// Whether `nodes` (all nodes of one graph, by local id) admit an order in
/// which every node follows all its dependencies.
QUORVANE_EXPORT bool isAcyclic(std::span<const Node* const> nodes);

} // namespace quorvane::Template
