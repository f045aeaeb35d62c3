// Copy nodes: three-dimensional, linear and device-variable copies, added,
// read and changed on templates and on executable graphs. A node keeps the
// normalized copy and no direction.
#include <cstring>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "graph/api/graph_api_call.h"
#include "graph/api/node_operations.h"

namespace veldo::cuda {

using quorvane::Template::CopyNode;
using quorvane::Template::Graph;

namespace {

/// Adds a copy node that `set` fills in.
template <class Set>
void addCopyNode(CUgraphNode* output, CUgraph graph, const CUgraphNode* dependencies, std::size_t count, Set&& set) {
  // addGraphNode gets a factory for the target graph. The node is built for that graph and filled
  // by set before it is handed over, so if set throws, the unique_ptr destroys the node and
  // addGraphNode never receives it.
  addGraphNode<CopyNode>(output, graph, dependencies, count, [&](Graph& target) {
    auto node = std::make_unique<CopyNode>(&target);
    set(*node);
    return node;
  });
}

} // namespace

void graphAddMemcpyNode(CUgraphNode* output, CUgraph graph, const CUgraphNode* dependencies, std::size_t count,
                        const cudaMemcpy3DParms* params) {
  // The three-dimensional form takes the shared addNodeWithParams path keyed by CopyNode. The
  // linear and symbol forms build their nodes through addCopyNode instead.
  addNodeWithParams<CopyNode>(output, graph, dependencies, count, params);
}

void graphMemcpyNodeSetParams(CUgraphNode node, const cudaMemcpy3DParms* params) {
  // Changes a template node through the shared setNodeParams path; the executable-graph form below
  // uses setExecNodeParams.
  setNodeParams<CopyNode>(node, params);
}

void graphExecMemcpyNodeSetParams(CUgraphExec exec, CUgraphNode node, const cudaMemcpy3DParms* params) {
  setExecNodeParams<CopyNode>(exec, node, params);
}

namespace {

// Rebuilds a cudaMemcpy3DParms from the normalized CopyParams. Fields this function does not set,
// such as the array handles and positions, come back zero.
void graphMemcpyNodeGetParams(CUgraphNode node, cudaMemcpy3DParms* params) {
  checkNotNull(params, "pNodeParams");
  const quorvane::Template::CopyParams& copy = CopyNode::fromHandle(node)->params;
  // Zeroing first is what gives the unset fields their zero value; without it they would keep
  // whatever the caller's struct held.
  std::memset(static_cast<void*>(params), 0, sizeof *params);
  params->dstPtr.ptr = reinterpret_cast<void*>(copy.destination);
  params->dstPtr.pitch = copy.destinationPitch;
  params->srcPtr.ptr = reinterpret_cast<void*>(copy.source);
  params->srcPtr.pitch = copy.sourcePitch;
  params->extent = {copy.width, copy.height, copy.depth};
  // The node keeps no direction, so the kind is always reported as cudaMemcpyDefault, whatever
  // kind the node was made with.
  params->kind = cudaMemcpyDefault;
}

} // namespace
} // namespace veldo::cuda

extern "C" {

using veldo::cuda::addCopyNode;
using veldo::cuda::changeExecNode;
using veldo::cuda::runtimeCall;
using quorvane::Template::CopyNode;

QUORVANE_EXPORT cudaError_t cudaGraphAddMemcpyNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                                   const cudaGraphNode_t* pDependencies, size_t numDependencies,
                                                   const cudaMemcpy3DParms* pCopyParams) {
  // Each export runs its body inside runtimeCall under its public name and returns that call's
  // cudaError_t.
  return runtimeCall("cudaGraphAddMemcpyNode", [&] {
    veldo::cuda::graphAddMemcpyNode(pGraphNode, graph, pDependencies, numDependencies, pCopyParams);
  });
}

QUORVANE_EXPORT cudaError_t cudaGraphMemcpyNodeSetParams(cudaGraphNode_t node, const cudaMemcpy3DParms* pNodeParams) {
  return runtimeCall("cudaGraphMemcpyNodeSetParams",
                     [&] { veldo::cuda::graphMemcpyNodeSetParams(node, pNodeParams); });
}

QUORVANE_EXPORT cudaError_t cudaGraphExecMemcpyNodeSetParams(cudaGraphExec_t hGraphExec, cudaGraphNode_t node,
                                                             const cudaMemcpy3DParms* pNodeParams) {
  return runtimeCall("cudaGraphExecMemcpyNodeSetParams",
                     [&] { veldo::cuda::graphExecMemcpyNodeSetParams(hGraphExec, node, pNodeParams); });
}

// The getter has no executable-graph form; it reads only the template node.
QUORVANE_EXPORT cudaError_t cudaGraphMemcpyNodeGetParams(cudaGraphNode_t node, cudaMemcpy3DParms* pNodeParams) {
  return runtimeCall("cudaGraphMemcpyNodeGetParams",
                     [&] { veldo::cuda::graphMemcpyNodeGetParams(node, pNodeParams); });
}

// The copy kind of the linear forms plays no part: the addresses tell.

QUORVANE_EXPORT cudaError_t cudaGraphAddMemcpyNode1D(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                                     const cudaGraphNode_t* pDependencies, size_t numDependencies,
                                                     void* dst, const void* src, size_t count, cudaMemcpyKind) {
  return runtimeCall("cudaGraphAddMemcpyNode1D", [&] {
    // The trailing cudaMemcpyKind is unnamed and never read. setParams1D receives only the two
    // addresses and the byte count.
    addCopyNode(pGraphNode, graph, pDependencies, numDependencies,
                [&](CopyNode& node) { node.setParams1D(dst, src, count); });
  });
}

QUORVANE_EXPORT cudaError_t cudaGraphMemcpyNodeSetParams1D(cudaGraphNode_t node, void* dst, const void* src,
                                                           size_t count, cudaMemcpyKind) {
  // Changes the template node directly through fromHandle rather than through setNodeParams.
  return runtimeCall("cudaGraphMemcpyNodeSetParams1D",
                     [&] { CopyNode::fromHandle(node)->setParams1D(dst, src, count); });
}

QUORVANE_EXPORT cudaError_t cudaGraphExecMemcpyNodeSetParams1D(cudaGraphExec_t hGraphExec, cudaGraphNode_t node,
                                                               void* dst, const void* src, size_t count,
                                                               cudaMemcpyKind) {
  return runtimeCall("cudaGraphExecMemcpyNodeSetParams1D", [&] {
    // changeExecNode gets the executable graph, the node handle and a lambda that takes a
    // CopyNode; here the lambda turns that node into a linear copy.
    changeExecNode<CopyNode>(hGraphExec, node, [&](CopyNode& copy) { copy.setParams1D(dst, src, count); });
  });
}

QUORVANE_EXPORT cudaError_t cudaGraphAddMemcpyNodeFromSymbol(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                                             const cudaGraphNode_t* pDependencies,
                                                             size_t numDependencies, void* dst, const void* symbol,
                                                             size_t count, size_t offset, cudaMemcpyKind kind) {
  return runtimeCall("cudaGraphAddMemcpyNodeFromSymbol", [&] {
    // The graph handle is checked here, before the node is made. Unlike the linear forms, the
    // symbol forms pass the copy kind on to the node.
    veldo::cuda::checkNotNull(graph, "graph");
    addCopyNode(pGraphNode, graph, pDependencies, numDependencies,
                [&](CopyNode& node) { node.setParamsFromSymbol(dst, symbol, count, offset, kind); });
  });
}

QUORVANE_EXPORT cudaError_t cudaGraphMemcpyNodeSetParamsFromSymbol(cudaGraphNode_t node, void* dst,
                                                                   const void* symbol, size_t count, size_t offset,
                                                                   cudaMemcpyKind kind) {
  return runtimeCall("cudaGraphMemcpyNodeSetParamsFromSymbol", [&] {
    // Makes the same call as the add path, applied in place to an existing template node.
    CopyNode::fromHandle(node)->setParamsFromSymbol(dst, symbol, count, offset, kind);
  });
}

QUORVANE_EXPORT cudaError_t cudaGraphExecMemcpyNodeSetParamsFromSymbol(cudaGraphExec_t hGraphExec,
                                                                       cudaGraphNode_t node, void* dst,
                                                                       const void* symbol, size_t count,
                                                                       size_t offset, cudaMemcpyKind kind) {
  return runtimeCall("cudaGraphExecMemcpyNodeSetParamsFromSymbol", [&] {
    // The executable-graph counterpart of the template setter above, routed through
    // changeExecNode.
    changeExecNode<CopyNode>(hGraphExec, node,
                             [&](CopyNode& copy) { copy.setParamsFromSymbol(dst, symbol, count, offset, kind); });
  });
}

QUORVANE_EXPORT cudaError_t cudaGraphAddMemcpyNodeToSymbol(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                                           const cudaGraphNode_t* pDependencies,
                                                           size_t numDependencies, const void* symbol,
                                                           const void* src, size_t count, size_t offset,
                                                           cudaMemcpyKind kind) {
  return runtimeCall("cudaGraphAddMemcpyNodeToSymbol", [&] {
    // Mirrors the from-symbol add, with symbol as the destination and src as the source, in the
    // order of the public signature.
    addCopyNode(pGraphNode, graph, pDependencies, numDependencies,
                [&](CopyNode& node) { node.setParamsToSymbol(symbol, src, count, offset, kind); });
  });
}

QUORVANE_EXPORT cudaError_t cudaGraphMemcpyNodeSetParamsToSymbol(cudaGraphNode_t node, const void* symbol,
                                                                 const void* src, size_t count, size_t offset,
                                                                 cudaMemcpyKind kind) {
  return runtimeCall("cudaGraphMemcpyNodeSetParamsToSymbol", [&] {
    // The template setter for the to-symbol form, changing the node in place.
    CopyNode::fromHandle(node)->setParamsToSymbol(symbol, src, count, offset, kind);
  });
}

QUORVANE_EXPORT cudaError_t cudaGraphExecMemcpyNodeSetParamsToSymbol(cudaGraphExec_t hGraphExec,
                                                                     cudaGraphNode_t node, const void* symbol,
                                                                     const void* src, size_t count, size_t offset,
                                                                     cudaMemcpyKind kind) {
  return runtimeCall("cudaGraphExecMemcpyNodeSetParamsToSymbol", [&] {
    // The executable-graph counterpart of the to-symbol setter, routed through changeExecNode like
    // the other exec setters.
    changeExecNode<CopyNode>(hGraphExec, node,
                             [&](CopyNode& copy) { copy.setParamsToSymbol(symbol, src, count, offset, kind); });
  });
}

} // extern "C"
