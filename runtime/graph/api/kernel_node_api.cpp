// Kernel nodes: add, read and change their launch, on templates and on
// executable graphs, and their launch attributes.
#include <cstring>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "graph/api/graph_api_call.h"
#include "graph/api/node_operations.h"

namespace veldo::cuda {

using quorvane::Template::KernelNode;

// Runs the common add protocol from node_operations.h. The output, graph and dependency arguments
// are checked first. A KernelNode is then built on the graph but not yet inserted, and its
// setParams validates and stores params. Only after both steps pass is the node inserted and its
// handle written to output.
void graphAddKernelNode(CUgraphNode* output, CUgraph graph, const CUgraphNode* dependencies, std::size_t count,
                        const cudaKernelNodeParams* params) {
  addNodeWithParams<KernelNode>(output, graph, dependencies, count, params);
}

// Changes the template node in place. The handle is resolved as a KernelNode before its setParams
// runs.
void graphKernelNodeSetParams(CUgraphNode node, const cudaKernelNodeParams* params) {
  setNodeParams<KernelNode>(node, params);
}

// Goes through changeExecNode. The executable graph handle is checked for null first, and then the
// executable graph's own copy of this template node receives setParams.
void graphExecKernelNodeSetParams(CUgraphExec exec, CUgraphNode node, const cudaKernelNodeParams* params) {
  setExecNodeParams<KernelNode>(exec, node, params);
}

namespace {

// Fills a caller-owned cudaKernelNodeParams from the template node. The output pointer is checked
// before the node handle is resolved. The node and its argument array are also fetched before the
// struct is cleared, so the memset runs only once the handle has resolved.
void graphKernelNodeGetParams(CUgraphNode node, cudaKernelNodeParams* params) {
  checkNotNull(params, "pNodeParams");
  KernelNode* kernel = KernelNode::fromHandle(node);
  void** pointers = kernel->kernelParams();
  // Zeroing first leaves every field not assigned below, such as extra, null instead of holding
  // the caller's old contents.
  std::memset(static_cast<void*>(params), 0, sizeof *params);
  // The node keeps the function as a const pointer, but the public struct's field is non-const,
  // hence the cast.
  params->func = const_cast<void*>(kernel->func);
  // The grid and block are stored per axis. For example, a stored grid of {64, 2, 1} comes back as
  // dim3(64, 2, 1).
  params->gridDim = dim3(kernel->grid[0], kernel->grid[1], kernel->grid[2]);
  params->blockDim = dim3(kernel->block[0], kernel->block[1], kernel->block[2]);
  params->sharedMemBytes = kernel->sharedMemBytes;
  // The argument-pointer array the node returned is handed out as the pointer itself; no argument
  // values are copied here.
  params->kernelParams = pointers;
}

// Replaces the destination's whole attribute set with the source's by assignment. The source is
// null-checked before the destination, and both checks come before either handle is resolved.
void graphKernelNodeCopyAttributes(CUgraphNode source, CUgraphNode destination) {
  checkNotNull(source, "src");
  checkNotNull(destination, "dst");
  const KernelNode* from = KernelNode::fromHandle(source);
  KernelNode::fromHandle(destination)->attributes = from->attributes;
}

// Both the driver and the runtime attribute enums arrive here as a plain unsigned id, with the
// value buffer as void*, so one attribute store serves both APIs. The value pointer is
// null-checked before the node is resolved.
void graphKernelNodeGetAttribute(CUgraphNode node, unsigned id, void* value) {
  checkNotNull(value, "value");
  KernelNode::fromHandle(node)->attributes.get(id, value);
}

// Same order as the getter, writing through attributes.set instead: null value first, then the
// node.
void graphKernelNodeSetAttribute(CUgraphNode node, unsigned id, const void* value) {
  checkNotNull(value, "value");
  KernelNode::fromHandle(node)->attributes.set(id, value);
}

} // namespace
} // namespace veldo::cuda

extern "C" {

// Each export hands its body to runtimeCall or driverCall together with its own public name. The
// wrapper's result, cudaError_t or CUresult, is what the entry point returns.
QUORVANE_EXPORT cudaError_t cudaGraphAddKernelNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                                   const cudaGraphNode_t* pDependencies, size_t numDependencies,
                                                   const cudaKernelNodeParams* pNodeParams) {
  return veldo::cuda::runtimeCall("cudaGraphAddKernelNode", [&] {
    veldo::cuda::graphAddKernelNode(pGraphNode, graph, pDependencies, numDependencies, pNodeParams);
  });
}

QUORVANE_EXPORT cudaError_t cudaGraphKernelNodeSetParams(cudaGraphNode_t node,
                                                         const cudaKernelNodeParams* pNodeParams) {
  return veldo::cuda::runtimeCall("cudaGraphKernelNodeSetParams",
                                  [&] { veldo::cuda::graphKernelNodeSetParams(node, pNodeParams); });
}

QUORVANE_EXPORT cudaError_t cudaGraphExecKernelNodeSetParams(cudaGraphExec_t hGraphExec, cudaGraphNode_t node,
                                                             const cudaKernelNodeParams* pNodeParams) {
  return veldo::cuda::runtimeCall("cudaGraphExecKernelNodeSetParams", [&] {
    veldo::cuda::graphExecKernelNodeSetParams(hGraphExec, node, pNodeParams);
  });
}

QUORVANE_EXPORT cudaError_t cudaGraphKernelNodeGetParams(cudaGraphNode_t node, cudaKernelNodeParams* pNodeParams) {
  return veldo::cuda::runtimeCall("cudaGraphKernelNodeGetParams",
                                  [&] { veldo::cuda::graphKernelNodeGetParams(node, pNodeParams); });
}

// The driver form takes dst before src, while the internal function takes source before
// destination, so the arguments are swapped here. The runtime form below already takes the source
// first.
QUORVANE_EXPORT CUresult cuGraphKernelNodeCopyAttributes(CUgraphNode dst, CUgraphNode src) {
  return veldo::cuda::driverCall("cuGraphKernelNodeCopyAttributes",
                                 [&] { veldo::cuda::graphKernelNodeCopyAttributes(src, dst); });
}

QUORVANE_EXPORT cudaError_t cudaGraphKernelNodeCopyAttributes(cudaGraphNode_t hSrc, cudaGraphNode_t hDst) {
  return veldo::cuda::runtimeCall("cudaGraphKernelNodeCopyAttributes",
                                  [&] { veldo::cuda::graphKernelNodeCopyAttributes(hSrc, hDst); });
}

// The driver's attribute id and value types feed the same internal getter as the runtime form that
// follows.
QUORVANE_EXPORT CUresult cuGraphKernelNodeGetAttribute(CUgraphNode hNode, CUkernelNodeAttrID attr,
                                                       CUkernelNodeAttrValue* value_out) {
  return veldo::cuda::driverCall("cuGraphKernelNodeGetAttribute",
                                 [&] { veldo::cuda::graphKernelNodeGetAttribute(hNode, attr, value_out); });
}

QUORVANE_EXPORT cudaError_t cudaGraphKernelNodeGetAttribute(cudaGraphNode_t hNode, cudaKernelNodeAttrID attr,
                                                            cudaKernelNodeAttrValue* value_out) {
  return veldo::cuda::runtimeCall("cudaGraphKernelNodeGetAttribute",
                                  [&] { veldo::cuda::graphKernelNodeGetAttribute(hNode, attr, value_out); });
}

// The driver setter also reaches the shared attribute store through graphKernelNodeSetAttribute.
QUORVANE_EXPORT CUresult cuGraphKernelNodeSetAttribute(CUgraphNode hNode, CUkernelNodeAttrID attr,
                                                       const CUkernelNodeAttrValue* value) {
  return veldo::cuda::driverCall("cuGraphKernelNodeSetAttribute",
                                 [&] { veldo::cuda::graphKernelNodeSetAttribute(hNode, attr, value); });
}

QUORVANE_EXPORT cudaError_t cudaGraphKernelNodeSetAttribute(cudaGraphNode_t hNode, cudaKernelNodeAttrID attr,
                                                            const cudaKernelNodeAttrValue* value) {
  return veldo::cuda::runtimeCall("cudaGraphKernelNodeSetAttribute",
                                  [&] { veldo::cuda::graphKernelNodeSetAttribute(hNode, attr, value); });
}

} // extern "C"
