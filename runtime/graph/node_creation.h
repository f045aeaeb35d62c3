// The shared steps of adding a node to a graph template.
#pragma once

#include <quorvane/export.h>

#include <cstddef>
#include <memory>

#include <cuda.h>

#include "graph/template_graph.h"

namespace quorvane::Template {

/// In order: a null output ("pGraphNode"), a null graph ("graph"), a null
/// dependency list with a count, then each dependency that is null or of
/// another graph; all code 1.
QUORVANE_EXPORT void checkAddNodeArguments(CUgraphNode* output, const Graph* graph, const CUgraphNode* dependencies,
                           std::size_t count);

/// Numbers `node`, inserts it into `graph` and links it to each dependency
/// in order (a repeated dependency links once). Call only after every check
/// passed.
template <class T>
T* addNode(Graph& graph, std::unique_ptr<T> node, const CUgraphNode* dependencies, std::size_t count) {
  T* added = graph.adopt(std::move(node));
  for (std::size_t i = 0; i < count; ++i)
    Node::addDependency(*added, *Node::fromHandle(dependencies[i]));
  return added;
}

} // namespace quorvane::Template
