// The bodies of the graph, edge, executable-graph and user-object entry
// points, shared by both APIs (their handles and records have one layout).
#pragma once

#include <cstddef>

#include <cuda.h>

namespace veldo::cuda {

// Graphs and node queries.
void graphCreate(CUgraph* graph, unsigned flags);
void graphClone(CUgraph* clone, CUgraph source);
/// A null graph is no error.
void graphDestroy(CUgraph graph);
void graphNodeFindInClone(CUgraphNode* node, CUgraphNode source, CUgraph clone);
void graphGetId(CUgraph graph, unsigned* id);
void graphDebugDotPrint(CUgraph graph, const char* path, unsigned flags);
void graphDestroyNode(CUgraphNode node);
void graphNodeGetType(CUgraphNode node, CUgraphNodeType* type);
void graphNodeGetLocalId(CUgraphNode node, unsigned* id);
void graphNodeGetToolsId(CUgraphNode node, unsigned long long* id);

// Listings: `count` holds the caller's capacity on entry and receives the
// number of items; a null output array asks for the count only.
void graphGetNodes(CUgraph graph, CUgraphNode* nodes, std::size_t* count);
void graphGetRootNodes(CUgraph graph, CUgraphNode* nodes, std::size_t* count);
void graphGetEdges(CUgraph graph, CUgraphNode* from, CUgraphNode* to, CUgraphEdgeData* edgeData,
                   std::size_t* count);
void graphNodeGetDependencies(CUgraphNode node, CUgraphNode* nodes, CUgraphEdgeData* edgeData,
                              std::size_t* count);
void graphNodeGetDependentNodes(CUgraphNode node, CUgraphNode* nodes, CUgraphEdgeData* edgeData,
                                std::size_t* count);

// Editing: every pair is checked before any edge changes.
void graphAddDependencies(CUgraph graph, const CUgraphNode* from, const CUgraphNode* to, std::size_t count);
void graphRemoveDependencies(CUgraph graph, const CUgraphNode* from, const CUgraphNode* to, std::size_t count);

// Executable graphs.
void graphInstantiate(CUgraphExec* exec, CUgraph graph, CUDA_GRAPH_INSTANTIATE_PARAMS* params);
void graphInstantiate(CUgraphExec* exec, CUgraph graph, unsigned long long flags);
void graphExecGetFlags(CUgraphExec exec, cuuint64_t* flags);
/// `resultInfo` is optional.
void graphExecUpdate(CUgraphExec exec, CUgraph graph, CUgraphExecUpdateResultInfo* resultInfo);
/// On a capturing stream the graph becomes a child-graph node of the capture.
void graphLaunch(CUgraphExec exec, CUstream stream);
/// Checks only: the first launch on a stream prepares the graph for it.
void graphUpload(CUgraphExec exec, CUstream stream);
void graphExecDestroy(CUgraphExec exec);

// User objects.
void userObjectCreate(CUuserObject* object, void* pointer, CUhostFn destroy, unsigned initialCount);
void userObjectRetain(CUuserObject object, unsigned count);
void userObjectRelease(CUuserObject object, unsigned count);
void graphRetainUserObject(CUgraph graph, CUuserObject object, unsigned count, unsigned flags);
void graphReleaseUserObject(CUgraph graph, CUuserObject object, unsigned count);

} // namespace veldo::cuda
