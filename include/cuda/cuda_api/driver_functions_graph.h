/* Driver API entry points: graphs, nodes, executable graphs and user
 * objects. */
#ifndef QUORVANE_CUDA_BITS_DRIVER_FUNCTIONS_GRAPH_H
#define QUORVANE_CUDA_BITS_DRIVER_FUNCTIONS_GRAPH_H

#ifdef __cplusplus
extern "C" {
#endif

/* Graphs. */
CUresult CUDAAPI cuGraphCreate(CUgraph *phGraph, unsigned int flags);
/* Destroys a graph made by cuGraphCreate or cuGraphClone; the nodes created in it through the
   cuGraphAdd* calls belong to it, so their handles go with it. */
CUresult CUDAAPI cuGraphDestroy(CUgraph hGraph);
/* The clone is a separate graph written to *phGraphClone and originalGraph is left as it was; its
   nodes get new handles, which cuGraphNodeFindInClone maps back from the originals. */
CUresult CUDAAPI cuGraphClone(CUgraph *phGraphClone, CUgraph originalGraph);
/* hOriginalNode is a node of the graph that hClonedGraph was copied from; the matching node of the
   clone is written to *phNode. */
CUresult CUDAAPI cuGraphNodeFindInClone(CUgraphNode *phNode, CUgraphNode hOriginalNode, CUgraph hClonedGraph);
CUresult CUDAAPI cuGraphGetId(CUgraph hGraph, unsigned int *graphId);
/* Writes a DOT description of hGraph to the file at path; flags choose how much node detail goes
   in. */
CUresult CUDAAPI cuGraphDebugDotPrint(CUgraph hGraph, const char *path, unsigned int flags);

/* Topology. */
CUresult CUDAAPI cuGraphGetNodes(CUgraph hGraph, CUgraphNode *nodes, size_t *numNodes);
/* Uses the same in/out count as cuGraphGetNodes, where the size_t holds the array capacity on
   entry and the count on return; root nodes are the ones with no dependencies. */
CUresult CUDAAPI cuGraphGetRootNodes(CUgraph hGraph, CUgraphNode *rootNodes, size_t *numRootNodes);
/* Each edge is reported at one index i as from[i] -> to[i], so both arrays need room for *numEdges
   entries. */
CUresult CUDAAPI cuGraphGetEdges(CUgraph hGraph, CUgraphNode *from, CUgraphNode *to, size_t *numEdges);
/* Like cuGraphGetEdges, but it also fills edgeData[i] for the edge at the same index i, so three
   parallel arrays share one count. */
CUresult CUDAAPI cuGraphGetEdges_v2(CUgraph hGraph, CUgraphNode *from, CUgraphNode *to, CUgraphEdgeData *edgeData,
                                    size_t *numEdges);
/* Dependencies are the nodes hNode waits on, which are its incoming edges;
   cuGraphNodeGetDependentNodes lists the outgoing ones. */
CUresult CUDAAPI cuGraphNodeGetDependencies(CUgraphNode hNode, CUgraphNode *dependencies, size_t *numDependencies);
/* edgeData[i] describes the edge from dependencies[i] into hNode. */
CUresult CUDAAPI cuGraphNodeGetDependencies_v2(CUgraphNode hNode, CUgraphNode *dependencies,
                                               CUgraphEdgeData *edgeData, size_t *numDependencies);
CUresult CUDAAPI cuGraphNodeGetDependentNodes(CUgraphNode hNode, CUgraphNode *dependentNodes,
                                              size_t *numDependentNodes);
/* edgeData[i] describes the edge from hNode to dependentNodes[i]. */
CUresult CUDAAPI cuGraphNodeGetDependentNodes_v2(CUgraphNode hNode, CUgraphNode *dependentNodes,
                                                 CUgraphEdgeData *edgeData, size_t *numDependentNodes);
/* Adds numDependencies edges, one per index, each making from[i] finish before to[i]; both nodes
   of every pair must be in hGraph. */
CUresult CUDAAPI cuGraphAddDependencies(CUgraph hGraph, const CUgraphNode *from, const CUgraphNode *to,
                                        size_t numDependencies);
/* edgeData[i] gives the data for the edge from[i] -> to[i], so it needs numDependencies entries
   like from and to. */
CUresult CUDAAPI cuGraphAddDependencies_v2(CUgraph hGraph, const CUgraphNode *from, const CUgraphNode *to,
                                           const CUgraphEdgeData *edgeData, size_t numDependencies);
/* Removes the edges named pair by pair, with the same from[i]/to[i] layout as
   cuGraphAddDependencies. */
CUresult CUDAAPI cuGraphRemoveDependencies(CUgraph hGraph, const CUgraphNode *from, const CUgraphNode *to,
                                           size_t numDependencies);
CUresult CUDAAPI cuGraphRemoveDependencies_v2(CUgraph hGraph, const CUgraphNode *from, const CUgraphNode *to,
                                              const CUgraphEdgeData *edgeData, size_t numDependencies);

/* Nodes of any kind. */
CUresult CUDAAPI cuGraphNodeGetType(CUgraphNode hNode, CUgraphNodeType *type);
/* The local id is written to *nodeId and is a 32-bit value, while the tools id below is 64-bit. */
CUresult CUDAAPI cuGraphNodeGetLocalId(CUgraphNode hNode, unsigned int *nodeId);
CUresult CUDAAPI cuGraphNodeGetToolsId(CUgraphNode hNode, unsigned long long *toolsNodeId);
/* Removes hNode from its graph together with the edges that touch it. */
CUresult CUDAAPI cuGraphDestroyNode(CUgraphNode hNode);

/* Kernel nodes. */
CUresult CUDAAPI cuGraphKernelNodeCopyAttributes(CUgraphNode dst, CUgraphNode src);
/* The attribute named by attr is read into *value_out; which member of the value applies depends
   on attr. */
CUresult CUDAAPI cuGraphKernelNodeGetAttribute(CUgraphNode hNode, CUkernelNodeAttrID attr,
                                               CUkernelNodeAttrValue *value_out);
CUresult CUDAAPI cuGraphKernelNodeSetAttribute(CUgraphNode hNode, CUkernelNodeAttrID attr,
                                               const CUkernelNodeAttrValue *value);

/* Copy and fill nodes. */
CUresult CUDAAPI cuGraphAddMemsetNode(CUgraphNode *phGraphNode, CUgraph hGraph, const CUgraphNode *dependencies,
                                      size_t numDependencies, const CUDA_MEMSET_NODE_PARAMS *memsetParams,
                                      CUcontext ctx);
/* Copies the node's current memset description into the caller's struct. */
CUresult CUDAAPI cuGraphMemsetNodeGetParams(CUgraphNode hNode, CUDA_MEMSET_NODE_PARAMS *nodeParams);
/* Replaces the node's memset description in the graph; an executable graph already made from it
   keeps the values it was instantiated with. */
CUresult CUDAAPI cuGraphMemsetNodeSetParams(CUgraphNode hNode, const CUDA_MEMSET_NODE_PARAMS *nodeParams);

/* Host, child-graph, empty and event nodes. */
CUresult CUDAAPI cuGraphAddHostNode(CUgraphNode *phGraphNode, CUgraph hGraph, const CUgraphNode *dependencies,
                                    size_t numDependencies, const CUDA_HOST_NODE_PARAMS *nodeParams);
CUresult CUDAAPI cuGraphHostNodeGetParams(CUgraphNode hNode, CUDA_HOST_NODE_PARAMS *nodeParams);
/* Changes the host node in the graph only; cuGraphExecHostNodeSetParams changes an instantiated
   copy. */
CUresult CUDAAPI cuGraphHostNodeSetParams(CUgraphNode hNode, const CUDA_HOST_NODE_PARAMS *nodeParams);
/* childGraph is copied into the new node at this call, so later edits to childGraph do not reach
   the node. */
CUresult CUDAAPI cuGraphAddChildGraphNode(CUgraphNode *phGraphNode, CUgraph hGraph, const CUgraphNode *dependencies,
                                          size_t numDependencies, CUgraph childGraph);
/* Returns the graph held inside the node, which is the copy made at add time and not the
   childGraph handle that was passed in. */
CUresult CUDAAPI cuGraphChildGraphNodeGetGraph(CUgraphNode hNode, CUgraph *phGraph);
/* An empty node does no work and only joins edges; for example 3 producers and 3 consumers need 3
   + 3 = 6 edges through it instead of 3 * 3 = 9 direct ones. */
CUresult CUDAAPI cuGraphAddEmptyNode(CUgraphNode *phGraphNode, CUgraph hGraph, const CUgraphNode *dependencies,
                                     size_t numDependencies);
/* The event is recorded when the node runs, which is after all of its dependencies complete. */
CUresult CUDAAPI cuGraphAddEventRecordNode(CUgraphNode *phGraphNode, CUgraph hGraph, const CUgraphNode *dependencies,
                                           size_t numDependencies, CUevent event);
CUresult CUDAAPI cuGraphEventRecordNodeGetEvent(CUgraphNode hNode, CUevent *event_out);
CUresult CUDAAPI cuGraphEventRecordNodeSetEvent(CUgraphNode hNode, CUevent event);
/* The node blocks its dependents until the event has been recorded. */
CUresult CUDAAPI cuGraphAddEventWaitNode(CUgraphNode *phGraphNode, CUgraph hGraph, const CUgraphNode *dependencies,
                                         size_t numDependencies, CUevent event);
CUresult CUDAAPI cuGraphEventWaitNodeGetEvent(CUgraphNode hNode, CUevent *event_out);
CUresult CUDAAPI cuGraphEventWaitNodeSetEvent(CUgraphNode hNode, CUevent event);

/* Memory allocation nodes and graph memory. */
CUresult CUDAAPI cuGraphAddMemAllocNode(CUgraphNode *phGraphNode, CUgraph hGraph, const CUgraphNode *dependencies,
                                        size_t numDependencies, CUDA_MEM_ALLOC_NODE_PARAMS *nodeParams);
/* nodeParams is non-const in cuGraphAddMemAllocNode because the add call writes the allocation's
   device address back into it; this getter returns the same parameters, address included. */
CUresult CUDAAPI cuGraphMemAllocNodeGetParams(CUgraphNode hNode, CUDA_MEM_ALLOC_NODE_PARAMS *params_out);
CUresult CUDAAPI cuGraphAddMemFreeNode(CUgraphNode *phGraphNode, CUgraph hGraph, const CUgraphNode *dependencies,
                                       size_t numDependencies, CUdeviceptr dptr);
/* The address freed by the node is written to *dptr_out. */
CUresult CUDAAPI cuGraphMemFreeNodeGetParams(CUgraphNode hNode, CUdeviceptr *dptr_out);

/* Executable graphs. */
CUresult CUDAAPI cuGraphInstantiateWithFlags(CUgraphExec *phGraphExec, CUgraph hGraph, unsigned long long flags);
/* The parameter struct is passed non-const, so the call can write results back into it as well as
   read its inputs. */
CUresult CUDAAPI cuGraphInstantiateWithParams(CUgraphExec *phGraphExec, CUgraph hGraph,
                                              CUDA_GRAPH_INSTANTIATE_PARAMS *instantiateParams);
/* Reports the flags the executable graph was instantiated with. */
CUresult CUDAAPI cuGraphExecGetFlags(CUgraphExec hGraphExec, cuuint64_t *flags);
/* hNode is a node of the graph hGraphExec was instantiated from; only the instantiated copy
   changes, and the source graph keeps its old parameters. */
CUresult CUDAAPI cuGraphExecHostNodeSetParams(CUgraphExec hGraphExec, CUgraphNode hNode,
                                              const CUDA_HOST_NODE_PARAMS *nodeParams);
CUresult CUDAAPI cuGraphExecChildGraphNodeSetParams(CUgraphExec hGraphExec, CUgraphNode hNode, CUgraph childGraph);
CUresult CUDAAPI cuGraphExecEventRecordNodeSetEvent(CUgraphExec hGraphExec, CUgraphNode hNode, CUevent event);
CUresult CUDAAPI cuGraphExecEventWaitNodeSetEvent(CUgraphExec hGraphExec, CUgraphNode hNode, CUevent event);
/* A disabled node stays in the executable graph but does no work when the graph is launched;
   cuGraphNodeGetEnabled reads the state back. */
CUresult CUDAAPI cuGraphNodeSetEnabled(CUgraphExec hGraphExec, CUgraphNode hNode, unsigned int isEnabled);
CUresult CUDAAPI cuGraphNodeGetEnabled(CUgraphExec hGraphExec, CUgraphNode hNode, unsigned int *isEnabled);
/* Tries to carry the node parameters of hGraph into hGraphExec in place; the graphs must match in
   shape, and resultInfo says why an update was refused. */
CUresult CUDAAPI cuGraphExecUpdate_v2(CUgraphExec hGraphExec, CUgraph hGraph, CUgraphExecUpdateResultInfo *resultInfo);
/* Prepares the executable graph on hStream without running it, so a later cuGraphLaunch has less
   setup to do. */
CUresult CUDAAPI cuGraphUpload(CUgraphExec hGraphExec, CUstream hStream);
/* Enqueues one run of the whole executable graph on hStream, ordered after the work already in
   that stream. */
CUresult CUDAAPI cuGraphLaunch(CUgraphExec hGraphExec, CUstream hStream);
CUresult CUDAAPI cuGraphExecDestroy(CUgraphExec hGraphExec);

/* User objects. */
CUresult CUDAAPI cuUserObjectCreate(CUuserObject *object_out, void *ptr, CUhostFn destroy,
                                    unsigned int initialRefcount, unsigned int flags);
/* Adds count references to the object. */
CUresult CUDAAPI cuUserObjectRetain(CUuserObject object, unsigned int count);
/* Removes count references; when the count reaches zero, destroy is called with ptr. For example
   initialRefcount 1, then retain 2 gives 3, and release 3 gives 0, which runs destroy. */
CUresult CUDAAPI cuUserObjectRelease(CUuserObject object, unsigned int count);
/* The graph takes count references to the object, and flags set how those references are taken. */
CUresult CUDAAPI cuGraphRetainUserObject(CUgraph graph, CUuserObject object, unsigned int count, unsigned int flags);
/* Drops count of the references the graph holds on the object. */
CUresult CUDAAPI cuGraphReleaseUserObject(CUgraph graph, CUuserObject object, unsigned int count);

#ifdef __cplusplus
}
#endif

#endif /* QUORVANE_CUDA_BITS_DRIVER_FUNCTIONS_GRAPH_H */
