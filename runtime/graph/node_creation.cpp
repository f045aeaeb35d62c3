/*
 * Validates the arguments common to adding graph nodes, and adds memory allocation and free nodes.
 * Each node is adopted and linked first, then the graph is checked for a cycle and the memory plan
 * is updated. A failure in either step removes the node again before the exception propagates.
 */
#include "graph/node_creation.h"

#include <cuda_runtime_api.h>
#include <veldo/exception.h>

namespace quorvane::Template {

void checkAddNodeArguments(CUgraphNode* output, const Graph* graph, const CUgraphNode* dependencies,
                           std::size_t count) {
  using Error = veldo::ErrorCodeException<cudaError>;
  if (!output) throw Error(cudaErrorInvalidValue, "`%s` is null", "pGraphNode");
  if (!graph) throw Error(cudaErrorInvalidValue, "`%s` is null", "graph");
  // A null list is allowed only with a zero count, in which case the loop reads nothing.
  if (!dependencies && count > 0)
    throw Error(cudaErrorInvalidValue, "dependency list cannot be null if numDependenies > 0");
  for (std::size_t i = 0; i < count; ++i) {
    const Node* dependency = Node::fromHandle(dependencies[i]);
    if (!dependency) throw Error(cudaErrorInvalidValue, "dependencies[%lu] is null", i);
    // A dependency must both name this graph and be held by it.
    if (dependency->getGraph() != graph || !graph->contains(dependency))
      throw Error(cudaErrorInvalidValue, "dependencies[%lu] refers to a node in a different graph", i);
  }
}

namespace {

/// The memory-node steps after linking: the cycle check, then the plan.
/// Either failing takes the node out again, with its local id.
template <class T, class Plan>
T* addPlannedNode(Graph& graph, std::unique_ptr<T> node, const CUgraphNode* dependencies, std::size_t count,
                  Plan&& plan) {
  T* added = addNode(graph, std::move(node), dependencies, count);
  try {
    graph.checkAcyclic();
    plan(*added);
  } catch (...) {
    // Undoes the adopt and dependency links of addNode, so a rejected node leaves the graph and
    // its numbering as they were.
    graph.removeNewest(added);
    throw;
  }
  return added;
}

} // namespace

void checkMemAllocNodeParams(const cudaMemAllocNodeParams* params) {
  using Error = veldo::ErrorCodeException<cudaError>;
  if (!params) throw Error(cudaErrorInvalidValue, "`%s` is null", "nodeParams");
  if (params->poolProps.allocType != cudaMemAllocationTypePinned)
    throw Error(cudaErrorInvalidValue, "nodeParams->poolProps.allocType should be cudaMemAllocationTypePinned");
  if (params->poolProps.location.type != cudaMemLocationTypeDevice)
    throw Error(cudaErrorNotSupported, "nodeParams->poolProps.location.type should be cudaMemLocationTypeDevice");
}

MemAllocNode* addMemAllocNode(Graph& graph, const CUgraphNode* dependencies, std::size_t count,
                              cudaMemAllocNodeParams* params, GraphMemoryReservations& reservations) {
  checkMemAllocNodeParams(params);
  auto node = std::make_unique<MemAllocNode>(&graph);
  // The caller's parameters are copied in, and the plan may change the node's copy.
  node->params = *params;
  MemAllocNode* added = addPlannedNode(graph, std::move(node), dependencies, count, [&](MemAllocNode& planned) {
    graph.memoryPlan.addAllocation(planned, reservations);
  });
  *params = added->params;
  return added;
}

MemFreeNode* addMemFreeNode(Graph& graph, const CUgraphNode* dependencies, std::size_t count, void* dptr,
                            GraphMemoryReservations& reservations) {
  if (!dptr) throw veldo::ErrorCodeException<cudaError>(cudaErrorInvalidValue, "`%s` is null", "dptr");
  auto node = std::make_unique<MemFreeNode>(&graph);
  // The pointer is stored in the same integer form that the reservation table is keyed by.
  node->dptr = reinterpret_cast<std::uint64_t>(dptr);
  return addPlannedNode(graph, std::move(node), dependencies, count,
                        [&](MemFreeNode& planned) { graph.memoryPlan.addFree(planned, reservations); });
}

} // namespace quorvane::Template
