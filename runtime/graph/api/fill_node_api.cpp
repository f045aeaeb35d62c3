// Memset nodes: added, read and changed on templates and on executable
// graphs. Both APIs share one parameter layout.
#include <cstring>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "graph/api/graph_api_call.h"
#include "graph/api/node_operations.h"

namespace veldo::cuda {

using quorvane::Template::FillNode;

// The equal sizes of the driver and runtime memset layouts are what let runtimeLayout and the
// driver getter reinterpret one as the other.
static_assert(sizeof(CUDA_MEMSET_NODE_PARAMS) == sizeof(cudaMemsetParams));

void graphAddMemsetNode(CUgraphNode* output, CUgraph graph, const CUgraphNode* dependencies, std::size_t count,
                        const cudaMemsetParams* params) {
  // The shared addNodeWithParams path keyed by FillNode, reached from both the runtime and the
  // driver add entry points.
  addNodeWithParams<FillNode>(output, graph, dependencies, count, params);
}

void graphMemsetNodeSetParams(CUgraphNode node, const cudaMemsetParams* params) {
  // The template setter used by both APIs; the driver form reaches it through runtimeLayout.
  setNodeParams<FillNode>(node, params);
}

void graphExecMemsetNodeSetParams(CUgraphExec exec, CUgraphNode node, const cudaMemsetParams* params) {
  setExecNodeParams<FillNode>(exec, node, params);
}

namespace {

// This reinterprets the pointer rather than copying the struct, so a null input stays null for the
// callee.
const cudaMemsetParams* runtimeLayout(const CUDA_MEMSET_NODE_PARAMS* params) {
  return reinterpret_cast<const cudaMemsetParams*>(params);
}

// Zeroing first clears every field that is not set below, so the caller never gets back values
// left over from its own struct.
void graphMemsetNodeGetParams(CUgraphNode node, cudaMemsetParams* params) {
  checkNotNull(params, "pNodeParams");
  const FillNode* fill = FillNode::fromHandle(node);
  std::memset(static_cast<void*>(params), 0, sizeof *params);
  params->dst = reinterpret_cast<void*>(fill->dst);
  params->pitch = fill->pitch;
  params->value = fill->value;
  params->elementSize = fill->elementSize;
  params->width = fill->width;
  params->height = fill->height;
}

} // namespace
} // namespace veldo::cuda

extern "C" {

QUORVANE_EXPORT cudaError_t cudaGraphAddMemsetNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                                   const cudaGraphNode_t* pDependencies, size_t numDependencies,
                                                   const cudaMemsetParams* pMemsetParams) {
  return veldo::cuda::runtimeCall("cudaGraphAddMemsetNode", [&] {
    veldo::cuda::graphAddMemsetNode(pGraphNode, graph, pDependencies, numDependencies, pMemsetParams);
  });
}

/// The context argument is not used: the fill runs where the graph runs.
QUORVANE_EXPORT CUresult cuGraphAddMemsetNode(CUgraphNode* phGraphNode, CUgraph hGraph,
                                              const CUgraphNode* dependencies, size_t numDependencies,
                                              const CUDA_MEMSET_NODE_PARAMS* memsetParams, CUcontext) {
  // Runs under driverCall, so the result is a CUresult. The driver layout is handed to the shared
  // body as the runtime layout.
  return veldo::cuda::driverCall("cuGraphAddMemsetNode", [&] {
    veldo::cuda::graphAddMemsetNode(phGraphNode, hGraph, dependencies, numDependencies,
                                    veldo::cuda::runtimeLayout(memsetParams));
  });
}

QUORVANE_EXPORT CUresult cuGraphMemsetNodeSetParams(CUgraphNode hNode, const CUDA_MEMSET_NODE_PARAMS* nodeParams) {
  return veldo::cuda::driverCall("cuGraphMemsetNodeSetParams", [&] {
    // Uses the same body as the runtime setter, reached through the layout reinterpretation.
    veldo::cuda::graphMemsetNodeSetParams(hNode, veldo::cuda::runtimeLayout(nodeParams));
  });
}

QUORVANE_EXPORT cudaError_t cudaGraphMemsetNodeSetParams(cudaGraphNode_t node, const cudaMemsetParams* pNodeParams) {
  return veldo::cuda::runtimeCall("cudaGraphMemsetNodeSetParams",
                                  [&] { veldo::cuda::graphMemsetNodeSetParams(node, pNodeParams); });
}

QUORVANE_EXPORT cudaError_t cudaGraphExecMemsetNodeSetParams(cudaGraphExec_t hGraphExec, cudaGraphNode_t node,
                                                             const cudaMemsetParams* pNodeParams) {
  return veldo::cuda::runtimeCall("cudaGraphExecMemsetNodeSetParams", [&] {
    // Changes the executable graph through setExecNodeParams; this file gives that operation only
    // a runtime export.
    veldo::cuda::graphExecMemsetNodeSetParams(hGraphExec, node, pNodeParams);
  });
}

QUORVANE_EXPORT CUresult cuGraphMemsetNodeGetParams(CUgraphNode hNode, CUDA_MEMSET_NODE_PARAMS* nodeParams) {
  return veldo::cuda::driverCall("cuGraphMemsetNodeGetParams", [&] {
    // The caller's driver struct is written in place through the runtime layout, which is why the
    // sizes asserted above must match.
    veldo::cuda::graphMemsetNodeGetParams(hNode, reinterpret_cast<cudaMemsetParams*>(nodeParams));
  });
}

QUORVANE_EXPORT cudaError_t cudaGraphMemsetNodeGetParams(cudaGraphNode_t node, cudaMemsetParams* pNodeParams) {
  // The runtime getter, sharing the same body as the driver one.
  return veldo::cuda::runtimeCall("cudaGraphMemsetNodeGetParams",
                                  [&] { veldo::cuda::graphMemsetNodeGetParams(node, pNodeParams); });
}

} // extern "C"
