// Memory allocation and free nodes of both APIs: added (placed by the
// graph's memory plan at once) and read back; their parameters never change.
#include <cstring>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "graph/api/graph_api_call.h"
#include "graph/api/node_operations.h"
#include "graph/graph_memory_reservations.h"

namespace veldo::cuda {

using quorvane::Template::Graph;
using quorvane::Template::MemAllocNode;
using quorvane::Template::MemFreeNode;

// The driver and runtime alloc-node parameter structs must have the same size for runtimeLayout to
// reinterpret one as the other. A size change in either header stops the build here; field order
// is not checked.
static_assert(sizeof(CUDA_MEM_ALLOC_NODE_PARAMS) == sizeof(cudaMemAllocNodeParams));

// Unlike the generic add protocol, this checks the allocation parameters before the output, graph
// and dependency arguments, so a bad params struct is reported first. The node is then placed
// against the reservations returned by graphMemoryReservations(). params is taken non-const, and
// that same pointer reaches addMemAllocNode.
void graphAddMemAllocNode(CUgraphNode* output, CUgraph graph, const CUgraphNode* dependencies, std::size_t count,
                          cudaMemAllocNodeParams* params) {
  quorvane::Template::checkMemAllocNodeParams(params);
  quorvane::Template::checkAddNodeArguments(output, Graph::fromHandle(graph), dependencies, count);
  MemAllocNode* added = quorvane::Template::addMemAllocNode(*Graph::fromHandle(graph), dependencies, count, params,
                                                            quorvane::graphMemoryReservations());
  *output = added->handle();
}

// The freed address is null-checked before the common argument checks. Like the alloc path, the
// free node is added against the reservations from graphMemoryReservations().
void graphAddMemFreeNode(CUgraphNode* output, CUgraph graph, const CUgraphNode* dependencies, std::size_t count,
                         void* dptr) {
  checkNotNull(dptr, "dptr");
  quorvane::Template::checkAddNodeArguments(output, Graph::fromHandle(graph), dependencies, count);
  MemFreeNode* added = quorvane::Template::addMemFreeNode(*Graph::fromHandle(graph), dependencies, count, dptr,
                                                          quorvane::graphMemoryReservations());
  *output = added->handle();
}

namespace {

/// Output first, then the node: the order both queries check in.
template <class T> T* queriedNode(CUgraphNode node, const void* output, const char* outputName) {
  // outputName is the public parameter name that the failed check reports.
  checkNotNull(output, outputName);
  return T::fromHandle(node);
}

// Copies the node's whole stored params struct into the caller's. The output pointer is checked
// before the node handle is resolved.
void graphMemAllocNodeGetParams(CUgraphNode node, cudaMemAllocNodeParams* params) {
  *params = queriedNode<MemAllocNode>(node, params, "params_out")->params;
}

// The output is typed void* so that one body serves both the driver's CUdeviceptr* and the
// runtime's pointer-sized output. memcpy writes exactly the eight bytes of the stored address
// without a typed store through the caller's pointer. For example, a node freeing 0x200000 leaves
// 0x200000 in the caller's variable.
void graphMemFreeNodeGetParams(CUgraphNode node, void* dptr) {
  const std::uint64_t address = queriedNode<MemFreeNode>(node, dptr, "dptr_out")->dptr;
  std::memcpy(dptr, &address, sizeof address);
}

// Views a driver alloc-node struct as the runtime one so that both APIs share the add and read
// bodies. This relies on the size check above and on both structs listing the same fields in the
// same order.
cudaMemAllocNodeParams* runtimeLayout(CUDA_MEM_ALLOC_NODE_PARAMS* params) {
  return reinterpret_cast<cudaMemAllocNodeParams*>(params);
}

} // namespace
} // namespace veldo::cuda

extern "C" {

using veldo::cuda::driverCall;
using veldo::cuda::runtimeCall;

// The driver struct goes through runtimeLayout in place and is not copied, so anything the add
// stores into params lands in the caller's own driver struct.
QUORVANE_EXPORT CUresult cuGraphAddMemAllocNode(CUgraphNode* phGraphNode, CUgraph hGraph,
                                                const CUgraphNode* dependencies, size_t numDependencies,
                                                CUDA_MEM_ALLOC_NODE_PARAMS* nodeParams) {
  return driverCall("cuGraphAddMemAllocNode", [&] {
    veldo::cuda::graphAddMemAllocNode(phGraphNode, hGraph, dependencies, numDependencies,
                                      veldo::cuda::runtimeLayout(nodeParams));
  });
}

QUORVANE_EXPORT cudaError_t cudaGraphAddMemAllocNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                                     const cudaGraphNode_t* pDependencies, size_t numDependencies,
                                                     cudaMemAllocNodeParams* nodeParams) {
  return runtimeCall("cudaGraphAddMemAllocNode", [&] {
    veldo::cuda::graphAddMemAllocNode(pGraphNode, graph, pDependencies, numDependencies, nodeParams);
  });
}

// CUdeviceptr is an integer, so it is cast to the void* the shared body takes. A zero address then
// fails that body's null check.
QUORVANE_EXPORT CUresult cuGraphAddMemFreeNode(CUgraphNode* phGraphNode, CUgraph hGraph,
                                               const CUgraphNode* dependencies, size_t numDependencies,
                                               CUdeviceptr dptr) {
  return driverCall("cuGraphAddMemFreeNode", [&] {
    veldo::cuda::graphAddMemFreeNode(phGraphNode, hGraph, dependencies, numDependencies,
                                     reinterpret_cast<void*>(dptr));
  });
}

QUORVANE_EXPORT cudaError_t cudaGraphAddMemFreeNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                                    const cudaGraphNode_t* pDependencies, size_t numDependencies,
                                                    void* dptr) {
  return runtimeCall("cudaGraphAddMemFreeNode", [&] {
    veldo::cuda::graphAddMemFreeNode(pGraphNode, graph, pDependencies, numDependencies, dptr);
  });
}

// Reads into the driver struct through the same runtime view used when adding.
QUORVANE_EXPORT CUresult cuGraphMemAllocNodeGetParams(CUgraphNode hNode, CUDA_MEM_ALLOC_NODE_PARAMS* params_out) {
  return driverCall("cuGraphMemAllocNodeGetParams", [&] {
    veldo::cuda::graphMemAllocNodeGetParams(hNode, veldo::cuda::runtimeLayout(params_out));
  });
}

QUORVANE_EXPORT cudaError_t cudaGraphMemAllocNodeGetParams(cudaGraphNode_t node,
                                                           cudaMemAllocNodeParams* params_out) {
  return runtimeCall("cudaGraphMemAllocNodeGetParams",
                     [&] { veldo::cuda::graphMemAllocNodeGetParams(node, params_out); });
}

// The CUdeviceptr* output is passed on as the void* that the shared reader copies eight bytes
// into.
QUORVANE_EXPORT CUresult cuGraphMemFreeNodeGetParams(CUgraphNode hNode, CUdeviceptr* dptr_out) {
  return driverCall("cuGraphMemFreeNodeGetParams",
                    [&] { veldo::cuda::graphMemFreeNodeGetParams(hNode, dptr_out); });
}

QUORVANE_EXPORT cudaError_t cudaGraphMemFreeNodeGetParams(cudaGraphNode_t node, void* dptr_out) {
  return runtimeCall("cudaGraphMemFreeNodeGetParams",
                     [&] { veldo::cuda::graphMemFreeNodeGetParams(node, dptr_out); });
}

} // extern "C"
