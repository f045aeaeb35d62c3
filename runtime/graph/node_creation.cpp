#include "graph/node_creation.h"

#include <cuda_runtime_api.h>
#include <veldo/exception.h>

namespace quorvane::Template {

void checkAddNodeArguments(CUgraphNode* output, const Graph* graph, const CUgraphNode* dependencies,
                           std::size_t count) {
  using Error = veldo::ErrorCodeException<cudaError>;
  if (!output) throw Error(cudaErrorInvalidValue, "`%s` is null", "pGraphNode");
  if (!graph) throw Error(cudaErrorInvalidValue, "`%s` is null", "graph");
  if (!dependencies && count > 0)
    throw Error(cudaErrorInvalidValue, "dependency list cannot be null if numDependenies > 0");
  for (std::size_t i = 0; i < count; ++i) {
    const Node* dependency = Node::fromHandle(dependencies[i]);
    if (!dependency) throw Error(cudaErrorInvalidValue, "dependencies[%lu] is null", i);
    if (dependency->getGraph() != graph || !graph->contains(dependency))
      throw Error(cudaErrorInvalidValue, "dependencies[%lu] refers to a node in a different graph", i);
  }
}

} // namespace quorvane::Template
