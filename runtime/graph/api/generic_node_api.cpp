// The tagged node entry points, which dispatch on the node type to the
// kinds' own bodies, and the enable flag of executable graphs' nodes.
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/api_error.h"
#include "graph/api/graph_api_call.h"
#include "graph/api/node_operations.h"

namespace veldo::cuda {

using quorvane::ApiError;
using quorvane::Template::EventRecordNode;
using quorvane::Template::EventWaitNode;
using quorvane::Template::Node;
using quorvane::Template::NodeType;

// These size checks back the reinterpretations in memsetParamsOf, hostParamsOf and the memAlloc
// case, each of which reads a V2 member as its older struct.
static_assert(sizeof(cudaMemsetParamsV2) == sizeof(cudaMemsetParams));
static_assert(sizeof(cudaHostNodeParamsV2) == sizeof(cudaHostNodeParams));
static_assert(sizeof(cudaMemAllocNodeParamsV2) == sizeof(cudaMemAllocNodeParams));

namespace {

[[noreturn]] void notImplemented() {
  // Raised as an invalid value for any type value that no case below handles.
  throw ApiError(cudaErrorInvalidValue, "%s", "Graph node type not implemented yet :(");
}

[[noreturn]] void memoryNodesFixed() {
  // Allocation and free nodes keep the parameters they were made with; both setters refuse them as
  // not supported.
  throw ApiError(cudaErrorNotSupported, "%s", "the parameters of allocation/free nodes may not be changed");
}

cudaKernelNodeParams kernelParamsOf(const cudaGraphNodeParams& params) {
  const cudaKernelNodeParamsV2& kernel = params.kernel;
  // Copies the V2 kernel fields into a fresh cudaKernelNodeParams. The older struct is filled by
  // position, so its field order must match this list.
  return {kernel.func, kernel.gridDim, kernel.blockDim, kernel.sharedMemBytes, kernel.kernelParams, kernel.extra};
}

const cudaMemsetParams* memsetParamsOf(const cudaGraphNodeParams& params) {
  return reinterpret_cast<const cudaMemsetParams*>(&params.memset);
}

const cudaHostNodeParams* hostParamsOf(const cudaGraphNodeParams& params) {
  return reinterpret_cast<const cudaHostNodeParams*>(&params.host);
}

void graphAddNode(CUgraphNode* output, CUgraph graph, const CUgraphNode* dependencies, std::size_t count,
                  cudaGraphNodeParams* params) {
  checkNotNull(params, "nodeParams");
  // The public type value is cast to NodeType as it stands, and each case returns the add body for
  // its own kind.
  switch (static_cast<NodeType>(params->type)) {
  case NodeType::kernel: {
    // kernel lives only until the return, so the add body gets a pointer that is valid just for
    // this call.
    const cudaKernelNodeParams kernel = kernelParamsOf(*params);
    return graphAddKernelNode(output, graph, dependencies, count, &kernel);
  }
  case NodeType::copy: return graphAddMemcpyNode(output, graph, dependencies, count, &params->memcpy.copyParams);
  case NodeType::fill: return graphAddMemsetNode(output, graph, dependencies, count, memsetParamsOf(*params));
  case NodeType::host: return graphAddHostNode(output, graph, dependencies, count, hostParamsOf(*params));
  case NodeType::subgraph: return graphAddChildGraphNode(output, graph, dependencies, count, params->graph.graph);
  case NodeType::empty: return graphAddEmptyNode(output, graph, dependencies, count);
  case NodeType::eventWait:
    return graphAddEventWaitNode(output, graph, dependencies, count, params->eventWait.event);
  case NodeType::eventRecord:
    return graphAddEventRecordNode(output, graph, dependencies, count, params->eventRecord.event);
  case NodeType::memAlloc:
    // The V2 allocation member is read as cudaMemAllocNodeParams, which relies on the size check
    // above.
    return graphAddMemAllocNode(output, graph, dependencies, count,
                                reinterpret_cast<cudaMemAllocNodeParams*>(&params->alloc));
  case NodeType::memFree: return graphAddMemFreeNode(output, graph, dependencies, count, params->free.dptr);
  }
  // Reached only for a type that no case matched, since every case returns.
  notImplemented();
}

void graphNodeSetParams(CUgraphNode node, const cudaGraphNodeParams* params) {
  checkNotNull(params, "nodeParams");
  switch (static_cast<NodeType>(params->type)) {
  case NodeType::kernel: {
    const cudaKernelNodeParams kernel = kernelParamsOf(*params);
    return graphKernelNodeSetParams(node, &kernel);
  }
  case NodeType::copy: return graphMemcpyNodeSetParams(node, &params->memcpy.copyParams);
  case NodeType::fill: return graphMemsetNodeSetParams(node, memsetParamsOf(*params));
  case NodeType::host: return graphHostNodeSetParams(node, hostParamsOf(*params));
  case NodeType::subgraph: return graphChildGraphNodeSetParams(node, params->graph.graph);
  // An empty node has nothing to set, so the call succeeds without even looking up the node
  // handle.
  case NodeType::empty: return;
  case NodeType::eventWait: return graphEventNodeSetEvent<EventWaitNode>(node, params->eventWait.event);
  case NodeType::eventRecord: return graphEventNodeSetEvent<EventRecordNode>(node, params->eventRecord.event);
  case NodeType::memAlloc:
  // memoryNodesFixed never returns, so these cases do not fall through into notImplemented.
  case NodeType::memFree: memoryNodesFixed();
  }
  notImplemented();
}

void graphExecNodeSetParams(CUgraphExec exec, CUgraphNode node, const cudaGraphNodeParams* params) {
  checkNotNull(params, "nodeParams");
  switch (static_cast<NodeType>(params->type)) {
  case NodeType::kernel: {
    const cudaKernelNodeParams kernel = kernelParamsOf(*params);
    return graphExecKernelNodeSetParams(exec, node, &kernel);
  }
  case NodeType::copy: return graphExecMemcpyNodeSetParams(exec, node, &params->memcpy.copyParams);
  case NodeType::fill: return graphExecMemsetNodeSetParams(exec, node, memsetParamsOf(*params));
  case NodeType::host: return graphExecHostNodeSetParams(exec, node, hostParamsOf(*params));
  case NodeType::subgraph:
    // The node is checked to be a subgraph node before the executable graph is touched; the result
    // of the check is discarded.
    quorvane::Template::SubgraphNode::fromHandle(node);
    return graphExecChildGraphNodeSetParams(exec, node, params->graph.graph);
  case NodeType::empty: return;
  case NodeType::eventWait:
    return graphExecEventNodeSetEvent<EventWaitNode>(exec, node, params->eventWait.event);
  case NodeType::eventRecord:
    return graphExecEventNodeSetEvent<EventRecordNode>(exec, node, params->eventRecord.event);
  case NodeType::memAlloc:
  case NodeType::memFree: memoryNodesFixed();
  }
  notImplemented();
}

void graphNodeGetEnabled(CUgraphExec exec, CUgraphNode node, unsigned* enabled) {
  checkNotNull(enabled, "isEnabled");
  // The checks run output first, then node, then graph, so when several are null the output's name
  // is the one reported.
  checkNotNull(node, "node");
  checkNotNull(exec, "hGraphExec");
  *enabled = CUgraphExec_st::fromHandle(exec)->findNode(Node::fromHandle(node))->isDisabled() ? 0 : 1;
}

void graphNodeSetEnabled(CUgraphExec exec, CUgraphNode node, unsigned enabled) {
  checkNotNull(node, "node");
  checkNotNull(exec, "hGraphExec");
  // Any nonzero value enables the node, so passing 2 sets true and 0 sets false.
  CUgraphExec_st::fromHandle(exec)->setEnabled(Node::fromHandle(node), enabled != 0);
}

} // namespace
} // namespace veldo::cuda

extern "C" {

using veldo::cuda::driverCall;
using veldo::cuda::runtimeCall;

/// Edge data are not read: edges carry none.
QUORVANE_EXPORT cudaError_t cudaGraphAddNode_v2(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                                const cudaGraphNode_t* pDependencies, const cudaGraphEdgeData*,
                                                size_t numDependencies, cudaGraphNodeParams* nodeParams) {
  return runtimeCall("cudaGraphAddNode_v2", [&] {
    veldo::cuda::graphAddNode(pGraphNode, graph, pDependencies, numDependencies, nodeParams);
  });
}

QUORVANE_EXPORT cudaError_t cudaGraphAddNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                             const cudaGraphNode_t* pDependencies, size_t numDependencies,
                                             cudaGraphNodeParams* nodeParams) {
  // The older form calls the v2 export with null edge data, so it runs inside that export's
  // runtimeCall under the v2 name.
  return cudaGraphAddNode_v2(pGraphNode, graph, pDependencies, nullptr, numDependencies, nodeParams);
}

QUORVANE_EXPORT cudaError_t cudaGraphNodeSetParams(cudaGraphNode_t node, cudaGraphNodeParams* nodeParams) {
  // No executable graph is involved here; the call changes the template node's parameters.
  return runtimeCall("cudaGraphNodeSetParams", [&] { veldo::cuda::graphNodeSetParams(node, nodeParams); });
}

QUORVANE_EXPORT cudaError_t cudaGraphExecNodeSetParams(cudaGraphExec_t graphExec, cudaGraphNode_t node,
                                                       cudaGraphNodeParams* nodeParams) {
  return runtimeCall("cudaGraphExecNodeSetParams",
                     [&] { veldo::cuda::graphExecNodeSetParams(graphExec, node, nodeParams); });
}

QUORVANE_EXPORT CUresult cuGraphNodeGetEnabled(CUgraphExec hGraphExec, CUgraphNode hNode, unsigned int* isEnabled) {
  // The driver and runtime forms share one body and differ only in wrapper and return type.
  return driverCall("cuGraphNodeGetEnabled",
                    [&] { veldo::cuda::graphNodeGetEnabled(hGraphExec, hNode, isEnabled); });
}

QUORVANE_EXPORT cudaError_t cudaGraphNodeGetEnabled(cudaGraphExec_t hGraphExec, cudaGraphNode_t hNode,
                                                    unsigned int* isEnabled) {
  return runtimeCall("cudaGraphNodeGetEnabled",
                     [&] { veldo::cuda::graphNodeGetEnabled(hGraphExec, hNode, isEnabled); });
}

QUORVANE_EXPORT CUresult cuGraphNodeSetEnabled(CUgraphExec hGraphExec, CUgraphNode hNode, unsigned int isEnabled) {
  // isEnabled is passed unchanged, and the body treats any nonzero value as enabled.
  return driverCall("cuGraphNodeSetEnabled",
                    [&] { veldo::cuda::graphNodeSetEnabled(hGraphExec, hNode, isEnabled); });
}

QUORVANE_EXPORT cudaError_t cudaGraphNodeSetEnabled(cudaGraphExec_t hGraphExec, cudaGraphNode_t hNode,
                                                    unsigned int isEnabled) {
  return runtimeCall("cudaGraphNodeSetEnabled",
                     [&] { veldo::cuda::graphNodeSetEnabled(hGraphExec, hNode, isEnabled); });
}

} // extern "C"
