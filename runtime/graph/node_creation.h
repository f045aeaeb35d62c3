// The shared steps of adding a node to a graph template.
#pragma once

#include <quorvane/export.h>

#include <cstddef>
#include <memory>

#include <cuda.h>

#include "graph/graph_memory_reservations.h"
#include "graph/node_kinds.h"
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

/// The checks of allocation parameters, before any other: code 1 for null
/// parameters or an allocation type other than pinned, 801 for a location
/// other than a device.
QUORVANE_EXPORT void checkMemAllocNodeParams(const cudaMemAllocNodeParams* params);

/// Adds an allocation node placed by the graph's memory plan and writes the
/// placed address back into `params`. Code 1 for null parameters or an
/// allocation type other than pinned, 801 for a location other than a
/// device; a cycle or a planning failure removes the node again.
QUORVANE_EXPORT MemAllocNode* addMemAllocNode(Graph& graph, const CUgraphNode* dependencies, std::size_t count,
                                              cudaMemAllocNodeParams* params, GraphMemoryReservations& reservations);
/// Adds a free node for `dptr` (code 1 when null), tied to its allocation
/// by the memory plan; a failure removes the node again.
QUORVANE_EXPORT MemFreeNode* addMemFreeNode(Graph& graph, const CUgraphNode* dependencies, std::size_t count,
                                            void* dptr, GraphMemoryReservations& reservations);

} // namespace quorvane::Template
