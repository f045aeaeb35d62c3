// The graph, node-query and edge entry points of both APIs.
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "graph/api/graph_api_call.h"
#include "graph/api/graph_operations.h"

namespace {

// Reinterprets the runtime's edge-data array as the driver's, so one driver-typed body serves both
// entries without converting any field.
CUgraphEdgeData* driverEdgeData(cudaGraphEdgeData* edgeData) { return reinterpret_cast<CUgraphEdgeData*>(edgeData); }

} // namespace

extern "C" {

// Each use defines two exported functions, the driver name returning CUresult and the runtime name
// returning cudaError_t, over the same parameter list and the same body; the runtime's graph and
// node handles are the driver's handle types, so no cast is needed.
QUORVANE_GRAPH_EXPORTS(cuGraphCreate, cudaGraphCreate, (CUgraph * graph, unsigned int flags),
                       veldo::cuda::graphCreate(graph, flags))
QUORVANE_GRAPH_EXPORTS(cuGraphClone, cudaGraphClone, (CUgraph * clone, CUgraph originalGraph),
                       veldo::cuda::graphClone(clone, originalGraph))
QUORVANE_GRAPH_EXPORTS(cuGraphDestroy, cudaGraphDestroy, (CUgraph graph), veldo::cuda::graphDestroy(graph))
QUORVANE_GRAPH_EXPORTS(cuGraphNodeFindInClone, cudaGraphNodeFindInClone,
                       (CUgraphNode * node, CUgraphNode originalNode, CUgraph clonedGraph),
                       veldo::cuda::graphNodeFindInClone(node, originalNode, clonedGraph))
QUORVANE_GRAPH_EXPORTS(cuGraphGetId, cudaGraphGetId, (CUgraph graph, unsigned int* id),
                       veldo::cuda::graphGetId(graph, id))
QUORVANE_GRAPH_EXPORTS(cuGraphDebugDotPrint, cudaGraphDebugDotPrint,
                       (CUgraph graph, const char* path, unsigned int flags),
                       veldo::cuda::graphDebugDotPrint(graph, path, flags))

QUORVANE_GRAPH_EXPORTS(cuGraphDestroyNode, cudaGraphDestroyNode, (CUgraphNode node),
                       veldo::cuda::graphDestroyNode(node))
QUORVANE_GRAPH_EXPORTS(cuGraphNodeGetLocalId, cudaGraphNodeGetLocalId, (CUgraphNode node, unsigned int* id),
                       veldo::cuda::graphNodeGetLocalId(node, id))
QUORVANE_GRAPH_EXPORTS(cuGraphNodeGetToolsId, cudaGraphNodeGetToolsId, (CUgraphNode node, unsigned long long* id),
                       veldo::cuda::graphNodeGetToolsId(node, id))

QUORVANE_EXPORT CUresult cuGraphNodeGetType(CUgraphNode node, CUgraphNodeType* type) {
  // The body writes through the driver's enum; driverCall runs it under the entry's name and
  // returns the driver status.
  return veldo::cuda::driverCall("cuGraphNodeGetType", [&] { veldo::cuda::graphNodeGetType(node, type); });
}

// Written out by hand because the runtime's node-type enum is a different type from the driver's,
// so the shared macro's single parameter list cannot serve both.
QUORVANE_EXPORT cudaError_t cudaGraphNodeGetType(cudaGraphNode_t node, enum cudaGraphNodeType* type) {
  return veldo::cuda::runtimeCall("cudaGraphNodeGetType", [&] {
    // The reinterpret relies on the runtime and driver node-type enums sharing their values, so
    // the driver value written is read back unchanged by the caller.
    veldo::cuda::graphNodeGetType(node, reinterpret_cast<CUgraphNodeType*>(type));
  });
}

// Listings.
QUORVANE_GRAPH_EXPORTS(cuGraphGetNodes, cudaGraphGetNodes, (CUgraph graph, CUgraphNode * nodes, size_t * count),
                       veldo::cuda::graphGetNodes(graph, nodes, count))
QUORVANE_GRAPH_EXPORTS(cuGraphGetRootNodes, cudaGraphGetRootNodes,
                       (CUgraph graph, CUgraphNode * nodes, size_t * count),
                       veldo::cuda::graphGetRootNodes(graph, nodes, count))

QUORVANE_EXPORT CUresult cuGraphGetEdges_v2(CUgraph graph, CUgraphNode* from, CUgraphNode* to,
                                            CUgraphEdgeData* edgeData, size_t* count) {
  // A null edgeData is passed through; the body then skips clearing edge records and fills only
  // the from and to arrays.
  return veldo::cuda::driverCall("cuGraphGetEdges_v2",
                                 [&] { veldo::cuda::graphGetEdges(graph, from, to, edgeData, count); });
}

QUORVANE_EXPORT cudaError_t cudaGraphGetEdges_v2(cudaGraph_t graph, cudaGraphNode_t* from, cudaGraphNode_t* to,
                                                 cudaGraphEdgeData* edgeData, size_t* count) {
  return veldo::cuda::runtimeCall("cudaGraphGetEdges_v2", [&] {
    // The runtime edge-data array goes through driverEdgeData; a null array stays null after the
    // cast.
    veldo::cuda::graphGetEdges(graph, from, to, driverEdgeData(edgeData), count);
  });
}

QUORVANE_EXPORT CUresult cuGraphGetEdges(CUgraph graph, CUgraphNode* from, CUgraphNode* to, size_t* count) {
  // The first form has no edge-data array, so it forwards a null one; any error is then reported
  // under the _v2 entry's name, since that is the name driverCall receives.
  return cuGraphGetEdges_v2(graph, from, to, nullptr, count);
}

QUORVANE_EXPORT cudaError_t cudaGraphGetEdges(cudaGraph_t graph, cudaGraphNode_t* from, cudaGraphNode_t* to,
                                              size_t* count) {
  // As for the driver form: a null edge-data array, and errors reported under
  // cudaGraphGetEdges_v2.
  return cudaGraphGetEdges_v2(graph, from, to, nullptr, count);
}

// The plain neighbour listings put nullptr for edge data straight into the shared body, so neither
// entry ever writes edge records.
QUORVANE_GRAPH_EXPORTS(cuGraphNodeGetDependencies, cudaGraphNodeGetDependencies,
                       (CUgraphNode node, CUgraphNode * nodes, size_t * count),
                       veldo::cuda::graphNodeGetDependencies(node, nodes, nullptr, count))
QUORVANE_GRAPH_EXPORTS(cuGraphNodeGetDependentNodes, cudaGraphNodeGetDependentNodes,
                       (CUgraphNode node, CUgraphNode * nodes, size_t * count),
                       veldo::cuda::graphNodeGetDependentNodes(node, nodes, nullptr, count))

QUORVANE_EXPORT CUresult cuGraphNodeGetDependencies_v2(CUgraphNode node, CUgraphNode* nodes,
                                                       CUgraphEdgeData* edgeData, size_t* count) {
  // The caller's edge-data array, if given, is zero-filled up to the caller's capacity by the
  // body.
  return veldo::cuda::driverCall("cuGraphNodeGetDependencies_v2",
                                 [&] { veldo::cuda::graphNodeGetDependencies(node, nodes, edgeData, count); });
}

QUORVANE_EXPORT cudaError_t cudaGraphNodeGetDependencies_v2(cudaGraphNode_t node, cudaGraphNode_t* nodes,
                                                            cudaGraphEdgeData* edgeData, size_t* count) {
  return veldo::cuda::runtimeCall("cudaGraphNodeGetDependencies_v2", [&] {
    // Same body as the driver form, with the runtime edge-data array reinterpreted to the driver
    // layout.
    veldo::cuda::graphNodeGetDependencies(node, nodes, driverEdgeData(edgeData), count);
  });
}

QUORVANE_EXPORT CUresult cuGraphNodeGetDependentNodes_v2(CUgraphNode node, CUgraphNode* nodes,
                                                         CUgraphEdgeData* edgeData, size_t* count) {
  // Dependents use the same listing path as dependencies, with the direction chosen inside the
  // body.
  return veldo::cuda::driverCall("cuGraphNodeGetDependentNodes_v2",
                                 [&] { veldo::cuda::graphNodeGetDependentNodes(node, nodes, edgeData, count); });
}

QUORVANE_EXPORT cudaError_t cudaGraphNodeGetDependentNodes_v2(cudaGraphNode_t node, cudaGraphNode_t* nodes,
                                                              cudaGraphEdgeData* edgeData, size_t* count) {
  return veldo::cuda::runtimeCall("cudaGraphNodeGetDependentNodes_v2", [&] {
    // Runtime form of the dependents listing; only the edge-data pointer type differs from the
    // driver form.
    veldo::cuda::graphNodeGetDependentNodes(node, nodes, driverEdgeData(edgeData), count);
  });
}

// Editing. The graph keeps no edge data, so the _v2 forms ignore theirs.
QUORVANE_GRAPH_EXPORTS(cuGraphAddDependencies, cudaGraphAddDependencies,
                       (CUgraph graph, const CUgraphNode* from, const CUgraphNode* to, size_t count),
                       veldo::cuda::graphAddDependencies(graph, from, to, count))
QUORVANE_GRAPH_EXPORTS(cuGraphRemoveDependencies, cudaGraphRemoveDependencies,
                       (CUgraph graph, const CUgraphNode* from, const CUgraphNode* to, size_t count),
                       veldo::cuda::graphRemoveDependencies(graph, from, to, count))

QUORVANE_EXPORT CUresult cuGraphAddDependencies_v2(CUgraph graph, const CUgraphNode* from, const CUgraphNode* to,
                                                   const CUgraphEdgeData*, size_t count) {
  // The edge-data parameter is unnamed and never read, so any values the caller puts there have no
  // effect on the added edges.
  return veldo::cuda::driverCall("cuGraphAddDependencies_v2",
                                 [&] { veldo::cuda::graphAddDependencies(graph, from, to, count); });
}

QUORVANE_EXPORT cudaError_t cudaGraphAddDependencies_v2(cudaGraph_t graph, const cudaGraphNode_t* from,
                                                        const cudaGraphNode_t* to, const cudaGraphEdgeData*,
                                                        size_t count) {
  // Same as the driver form: the edge-data array is dropped and the plain add body runs.
  return veldo::cuda::runtimeCall("cudaGraphAddDependencies_v2",
                                  [&] { veldo::cuda::graphAddDependencies(graph, from, to, count); });
}

QUORVANE_EXPORT CUresult cuGraphRemoveDependencies_v2(CUgraph graph, const CUgraphNode* from,
                                                      const CUgraphNode* to, const CUgraphEdgeData*, size_t count) {
  // Forwards to the plain exported entry, so errors from this call are reported under
  // cuGraphRemoveDependencies rather than the _v2 name.
  return cuGraphRemoveDependencies(graph, from, to, count);
}

QUORVANE_EXPORT cudaError_t cudaGraphRemoveDependencies_v2(cudaGraph_t graph, const cudaGraphNode_t* from,
                                                           const cudaGraphNode_t* to, const cudaGraphEdgeData*,
                                                           size_t count) {
  // Forwards to the plain runtime entry; the edge-data array is dropped as in the add forms.
  return cudaGraphRemoveDependencies(graph, from, to, count);
}

} // extern "C"
