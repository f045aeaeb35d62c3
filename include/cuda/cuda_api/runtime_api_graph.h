/*
 * Runtime entry points: graphs, graph nodes, executable graphs and user
 * objects. Included by cuda_runtime_api.h inside its extern "C" block.
 */
#ifndef QUORVANE_CUDA_BITS_RUNTIME_API_GRAPH_H
#define QUORVANE_CUDA_BITS_RUNTIME_API_GRAPH_H

/* Expands to the four leading parameters shared by the add calls below: the new node's handle is
   written through pGraphNode, and the node depends on the numDependencies entries of
   pDependencies, none when the count is 0. The macro is undefined at the end of this file so it
   does not reach code that includes it. */
#define QV_GRAPH_ADD_ARGS \
    cudaGraphNode_t *pGraphNode, cudaGraph_t graph, const cudaGraphNode_t *pDependencies, size_t numDependencies

/* Graphs */
extern __host__ cudaError_t CUDARTAPI cudaGraphCreate(cudaGraph_t *pGraph, unsigned int flags);
/* Node handles of the original do not address the clone; cudaGraphNodeFindInClone maps an original
   node to its counterpart in clonedGraph. */
extern __host__ cudaError_t CUDARTAPI cudaGraphClone(cudaGraph_t *pGraphClone, cudaGraph_t originalGraph);
extern __host__ cudaError_t CUDARTAPI cudaGraphNodeFindInClone(cudaGraphNode_t *pNode, cudaGraphNode_t originalNode,
                                                              cudaGraph_t clonedGraph);
extern __host__ cudaError_t CUDARTAPI cudaGraphDestroy(cudaGraph_t graph);
/* Writes a DOT description of the graph to the file at path, with flags choosing the detail. */
extern __host__ cudaError_t CUDARTAPI cudaGraphDebugDotPrint(cudaGraph_t graph, const char *path,
                                                            unsigned int flags);
extern __host__ cudaError_t CUDARTAPI cudaGraphGetId(cudaGraph_t graph, unsigned int *graphID);

/* Kernel nodes */
extern __host__ cudaError_t CUDARTAPI cudaGraphAddKernelNode(QV_GRAPH_ADD_ARGS,
                                                            const struct cudaKernelNodeParams *pNodeParams);
/* Get fills a caller-owned struct; Set changes the node in the graph only, while an already
   instantiated graph is changed through cudaGraphExecKernelNodeSetParams. */
extern __host__ cudaError_t CUDARTAPI cudaGraphKernelNodeGetParams(cudaGraphNode_t node,
                                                                  struct cudaKernelNodeParams *pNodeParams);
extern __host__ cudaError_t CUDARTAPI cudaGraphKernelNodeSetParams(cudaGraphNode_t node,
                                                                  const struct cudaKernelNodeParams *pNodeParams);
/* Copies the attributes of hSrc onto hDst; the get and set calls below handle one attribute id at
   a time. */
extern __host__ cudaError_t CUDARTAPI cudaGraphKernelNodeCopyAttributes(cudaGraphNode_t hSrc, cudaGraphNode_t hDst);
extern __host__ cudaError_t CUDARTAPI cudaGraphKernelNodeGetAttribute(cudaGraphNode_t hNode,
                                                                     cudaKernelNodeAttrID attr,
                                                                     cudaKernelNodeAttrValue *value_out);
extern __host__ cudaError_t CUDARTAPI cudaGraphKernelNodeSetAttribute(cudaGraphNode_t hNode,
                                                                     cudaKernelNodeAttrID attr,
                                                                     const cudaKernelNodeAttrValue *value);

/* Copy and fill nodes */
extern __host__ cudaError_t CUDARTAPI cudaGraphAddMemcpyNode(QV_GRAPH_ADD_ARGS,
                                                            const struct cudaMemcpy3DParms *pCopyParams);
/* count bytes are copied to the device symbol starting offset bytes into it; the FromSymbol form
   reverses the direction. */
extern __host__ cudaError_t CUDARTAPI cudaGraphAddMemcpyNodeToSymbol(QV_GRAPH_ADD_ARGS, const void *symbol,
                                                                    const void *src, size_t count, size_t offset,
                                                                    enum cudaMemcpyKind kind);
extern __host__ cudaError_t CUDARTAPI cudaGraphAddMemcpyNodeFromSymbol(QV_GRAPH_ADD_ARGS, void *dst,
                                                                      const void *symbol, size_t count,
                                                                      size_t offset, enum cudaMemcpyKind kind);
/* The 1D form takes a plain byte count in place of the cudaMemcpy3DParms record. */
extern __host__ cudaError_t CUDARTAPI cudaGraphAddMemcpyNode1D(QV_GRAPH_ADD_ARGS, void *dst, const void *src,
                                                              size_t count, enum cudaMemcpyKind kind);
extern __host__ cudaError_t CUDARTAPI cudaGraphMemcpyNodeGetParams(cudaGraphNode_t node,
                                                                  struct cudaMemcpy3DParms *pNodeParams);
extern __host__ cudaError_t CUDARTAPI cudaGraphMemcpyNodeSetParams(cudaGraphNode_t node,
                                                                  const struct cudaMemcpy3DParms *pNodeParams);
/* These setters replace a copy node's parameters using the symbol and 1D forms of the add calls. */
extern __host__ cudaError_t CUDARTAPI cudaGraphMemcpyNodeSetParamsToSymbol(cudaGraphNode_t node, const void *symbol,
                                                                          const void *src, size_t count,
                                                                          size_t offset, enum cudaMemcpyKind kind);
extern __host__ cudaError_t CUDARTAPI cudaGraphMemcpyNodeSetParamsFromSymbol(cudaGraphNode_t node, void *dst,
                                                                            const void *symbol, size_t count,
                                                                            size_t offset,
                                                                            enum cudaMemcpyKind kind);
extern __host__ cudaError_t CUDARTAPI cudaGraphMemcpyNodeSetParams1D(cudaGraphNode_t node, void *dst,
                                                                    const void *src, size_t count,
                                                                    enum cudaMemcpyKind kind);
/* The memset parameters are copied into the node, so the caller's struct may be reused afterwards. */
extern __host__ cudaError_t CUDARTAPI cudaGraphAddMemsetNode(QV_GRAPH_ADD_ARGS,
                                                            const struct cudaMemsetParams *pMemsetParams);
extern __host__ cudaError_t CUDARTAPI cudaGraphMemsetNodeGetParams(cudaGraphNode_t node,
                                                                  struct cudaMemsetParams *pNodeParams);
extern __host__ cudaError_t CUDARTAPI cudaGraphMemsetNodeSetParams(cudaGraphNode_t node,
                                                                  const struct cudaMemsetParams *pNodeParams);

/* Host, child-graph, empty and event nodes */
extern __host__ cudaError_t CUDARTAPI cudaGraphAddHostNode(QV_GRAPH_ADD_ARGS,
                                                          const struct cudaHostNodeParams *pNodeParams);
/* A host node runs a host function from the graph; get and set exchange its function and data. */
extern __host__ cudaError_t CUDARTAPI cudaGraphHostNodeGetParams(cudaGraphNode_t node,
                                                                struct cudaHostNodeParams *pNodeParams);
extern __host__ cudaError_t CUDARTAPI cudaGraphHostNodeSetParams(cudaGraphNode_t node,
                                                                const struct cudaHostNodeParams *pNodeParams);
/* The node holds a copy of childGraph, so later edits to childGraph do not reach it;
   cudaGraphChildGraphNodeGetGraph returns the embedded graph. */
extern __host__ cudaError_t CUDARTAPI cudaGraphAddChildGraphNode(QV_GRAPH_ADD_ARGS, cudaGraph_t childGraph);
extern __host__ cudaError_t CUDARTAPI cudaGraphChildGraphNodeGetGraph(cudaGraphNode_t node, cudaGraph_t *pGraph);
/* An empty node does no work but joins dependencies: 4 producers feeding 4 consumers need 16 edges
   directly, or 8 through one empty node. */
extern __host__ cudaError_t CUDARTAPI cudaGraphAddEmptyNode(QV_GRAPH_ADD_ARGS);
/* A record node records event when reached, and a wait node holds back its dependents until event
   completes; each pair of get and set reads or replaces the event. */
extern __host__ cudaError_t CUDARTAPI cudaGraphAddEventRecordNode(QV_GRAPH_ADD_ARGS, cudaEvent_t event);
extern __host__ cudaError_t CUDARTAPI cudaGraphEventRecordNodeGetEvent(cudaGraphNode_t node, cudaEvent_t *event_out);
extern __host__ cudaError_t CUDARTAPI cudaGraphEventRecordNodeSetEvent(cudaGraphNode_t node, cudaEvent_t event);
extern __host__ cudaError_t CUDARTAPI cudaGraphAddEventWaitNode(QV_GRAPH_ADD_ARGS, cudaEvent_t event);
extern __host__ cudaError_t CUDARTAPI cudaGraphEventWaitNodeGetEvent(cudaGraphNode_t node, cudaEvent_t *event_out);
extern __host__ cudaError_t CUDARTAPI cudaGraphEventWaitNodeSetEvent(cudaGraphNode_t node, cudaEvent_t event);

/* Memory nodes and graph memory */
extern __host__ cudaError_t CUDARTAPI cudaGraphAddMemAllocNode(QV_GRAPH_ADD_ARGS,
                                                              struct cudaMemAllocNodeParams *nodeParams);
/* cudaGraphAddMemAllocNode above takes nodeParams without const because it writes the allocated
   address into dptr; this getter returns the same record. */
extern __host__ cudaError_t CUDARTAPI cudaGraphMemAllocNodeGetParams(cudaGraphNode_t node,
                                                                    struct cudaMemAllocNodeParams *params_out);
/* dptr must be an address a graph allocation node produced; cudaGraphMemFreeNodeGetParams writes
   it back through dptr_out. */
extern __host__ cudaError_t CUDARTAPI cudaGraphAddMemFreeNode(QV_GRAPH_ADD_ARGS, void *dptr);
extern __host__ cudaError_t CUDARTAPI cudaGraphMemFreeNodeGetParams(cudaGraphNode_t node, void *dptr_out);

/* Generic nodes */
extern __host__ cudaError_t CUDARTAPI cudaGraphAddNode(QV_GRAPH_ADD_ARGS, struct cudaGraphNodeParams *nodeParams);
/* dependencyData is a second array parallel to pDependencies, one cudaGraphEdgeData per
   dependency, both numDependencies long. */
extern __host__ cudaError_t CUDARTAPI cudaGraphAddNode_v2(cudaGraphNode_t *pGraphNode, cudaGraph_t graph,
                                                         const cudaGraphNode_t *pDependencies,
                                                         const cudaGraphEdgeData *dependencyData,
                                                         size_t numDependencies,
                                                         struct cudaGraphNodeParams *nodeParams);
/* The node form edits the graph, the Exec form edits an instantiated graph's copy of node, leaving
   the graph as it was. */
extern __host__ cudaError_t CUDARTAPI cudaGraphNodeSetParams(cudaGraphNode_t node,
                                                            struct cudaGraphNodeParams *nodeParams);
extern __host__ cudaError_t CUDARTAPI cudaGraphExecNodeSetParams(cudaGraphExec_t graphExec, cudaGraphNode_t node,
                                                                struct cudaGraphNodeParams *nodeParams);

/* Structure */
extern __host__ cudaError_t CUDARTAPI cudaGraphNodeGetType(cudaGraphNode_t node, enum cudaGraphNodeType *pType);
/* The local id numbers the node within its graph; the tools id is the 64-bit value reported to
   tools. */
extern __host__ cudaError_t CUDARTAPI cudaGraphNodeGetLocalId(cudaGraphNode_t node, unsigned int *nodeId);
extern __host__ cudaError_t CUDARTAPI cudaGraphNodeGetToolsId(cudaGraphNode_t node,
                                                             unsigned long long *toolsNodeId);
/* Calling with nodes NULL writes only the count to numNodes; a second call with a buffer of that
   many entries fills it. Root nodes, edges, dependencies and dependents below follow the same
   pattern. */
extern __host__ cudaError_t CUDARTAPI cudaGraphGetNodes(cudaGraph_t graph, cudaGraphNode_t *nodes,
                                                       size_t *numNodes);
extern __host__ cudaError_t CUDARTAPI cudaGraphGetRootNodes(cudaGraph_t graph, cudaGraphNode_t *pRootNodes,
                                                           size_t *pNumRootNodes);
/* from and to are parallel arrays: edge i runs from from[i] to to[i], and numEdges counts the
   pairs. */
extern __host__ cudaError_t CUDARTAPI cudaGraphGetEdges(cudaGraph_t graph, cudaGraphNode_t *from,
                                                       cudaGraphNode_t *to, size_t *numEdges);
/* edgeData adds one record per edge, at the same index as from and to. */
extern __host__ cudaError_t CUDARTAPI cudaGraphGetEdges_v2(cudaGraph_t graph, cudaGraphNode_t *from,
                                                          cudaGraphNode_t *to, cudaGraphEdgeData *edgeData,
                                                          size_t *numEdges);
/* Dependencies are the nodes this node waits for; dependent nodes, queried below, are those that
   wait for it. */
extern __host__ cudaError_t CUDARTAPI cudaGraphNodeGetDependencies(cudaGraphNode_t node,
                                                                  cudaGraphNode_t *pDependencies,
                                                                  size_t *pNumDependencies);
extern __host__ cudaError_t CUDARTAPI cudaGraphNodeGetDependencies_v2(cudaGraphNode_t node,
                                                                     cudaGraphNode_t *pDependencies,
                                                                     cudaGraphEdgeData *edgeData,
                                                                     size_t *pNumDependencies);
extern __host__ cudaError_t CUDARTAPI cudaGraphNodeGetDependentNodes(cudaGraphNode_t node,
                                                                    cudaGraphNode_t *pDependentNodes,
                                                                    size_t *pNumDependentNodes);
extern __host__ cudaError_t CUDARTAPI cudaGraphNodeGetDependentNodes_v2(cudaGraphNode_t node,
                                                                       cudaGraphNode_t *pDependentNodes,
                                                                       cudaGraphEdgeData *edgeData,
                                                                       size_t *pNumDependentNodes);
/* Adds numDependencies edges, pairing entries by index: with a count of 2 the edges are from[0] to
   to[0] and from[1] to to[1]. */
extern __host__ cudaError_t CUDARTAPI cudaGraphAddDependencies(cudaGraph_t graph, const cudaGraphNode_t *from,
                                                              const cudaGraphNode_t *to, size_t numDependencies);
extern __host__ cudaError_t CUDARTAPI cudaGraphAddDependencies_v2(cudaGraph_t graph, const cudaGraphNode_t *from,
                                                                 const cudaGraphNode_t *to,
                                                                 const cudaGraphEdgeData *edgeData,
                                                                 size_t numDependencies);
/* Removes edges given in the same paired form as cudaGraphAddDependencies, with the _v2 form
   matching edge data too. */
extern __host__ cudaError_t CUDARTAPI cudaGraphRemoveDependencies(cudaGraph_t graph, const cudaGraphNode_t *from,
                                                                 const cudaGraphNode_t *to,
                                                                 size_t numDependencies);
extern __host__ cudaError_t CUDARTAPI cudaGraphRemoveDependencies_v2(cudaGraph_t graph, const cudaGraphNode_t *from,
                                                                    const cudaGraphNode_t *to,
                                                                    const cudaGraphEdgeData *edgeData,
                                                                    size_t numDependencies);
/* Removes the node together with every edge into or out of it. */
extern __host__ cudaError_t CUDARTAPI cudaGraphDestroyNode(cudaGraphNode_t node);

/* Executable graphs */
extern __host__ cudaError_t CUDARTAPI cudaGraphInstantiate(cudaGraphExec_t *pGraphExec, cudaGraph_t graph,
                                                          unsigned long long flags __dv(0));
/* Both instantiate calls default flags to 0 through __dv, and the executable graph keeps its own
   copy of the nodes, so later edits to graph do not reach it. */
extern __host__ cudaError_t CUDARTAPI cudaGraphInstantiateWithFlags(cudaGraphExec_t *pGraphExec, cudaGraph_t graph,
                                                                   unsigned long long flags __dv(0));
/* The params record carries the flags and receives the result of instantiation. */
extern __host__ cudaError_t CUDARTAPI cudaGraphInstantiateWithParams(cudaGraphExec_t *pGraphExec,
                                                                    cudaGraph_t graph,
                                                                    cudaGraphInstantiateParams *instantiateParams);
/* Reports the flags the executable graph was instantiated with. */
extern __host__ cudaError_t CUDARTAPI cudaGraphExecGetFlags(cudaGraphExec_t graphExec, unsigned long long *flags);
/* node must belong to the graph hGraphExec was instantiated from; the Exec setters change only the
   executable copy, and the source graph keeps its parameters. */
extern __host__ cudaError_t CUDARTAPI cudaGraphExecKernelNodeSetParams(
    cudaGraphExec_t hGraphExec, cudaGraphNode_t node, const struct cudaKernelNodeParams *pNodeParams);
extern __host__ cudaError_t CUDARTAPI cudaGraphExecMemcpyNodeSetParams(cudaGraphExec_t hGraphExec,
                                                                      cudaGraphNode_t node,
                                                                      const struct cudaMemcpy3DParms *pNodeParams);
extern __host__ cudaError_t CUDARTAPI cudaGraphExecMemcpyNodeSetParamsToSymbol(
    cudaGraphExec_t hGraphExec, cudaGraphNode_t node, const void *symbol, const void *src, size_t count,
    size_t offset, enum cudaMemcpyKind kind);
extern __host__ cudaError_t CUDARTAPI cudaGraphExecMemcpyNodeSetParamsFromSymbol(
    cudaGraphExec_t hGraphExec, cudaGraphNode_t node, void *dst, const void *symbol, size_t count, size_t offset,
    enum cudaMemcpyKind kind);
extern __host__ cudaError_t CUDARTAPI cudaGraphExecMemcpyNodeSetParams1D(cudaGraphExec_t hGraphExec,
                                                                        cudaGraphNode_t node, void *dst,
                                                                        const void *src, size_t count,
                                                                        enum cudaMemcpyKind kind);
extern __host__ cudaError_t CUDARTAPI cudaGraphExecMemsetNodeSetParams(cudaGraphExec_t hGraphExec,
                                                                      cudaGraphNode_t node,
                                                                      const struct cudaMemsetParams *pNodeParams);
extern __host__ cudaError_t CUDARTAPI cudaGraphExecHostNodeSetParams(cudaGraphExec_t hGraphExec,
                                                                    cudaGraphNode_t node,
                                                                    const struct cudaHostNodeParams *pNodeParams);
extern __host__ cudaError_t CUDARTAPI cudaGraphExecChildGraphNodeSetParams(cudaGraphExec_t hGraphExec,
                                                                          cudaGraphNode_t node,
                                                                          cudaGraph_t childGraph);
extern __host__ cudaError_t CUDARTAPI cudaGraphExecEventRecordNodeSetEvent(cudaGraphExec_t hGraphExec,
                                                                          cudaGraphNode_t hNode,
                                                                          cudaEvent_t event);
extern __host__ cudaError_t CUDARTAPI cudaGraphExecEventWaitNodeSetEvent(cudaGraphExec_t hGraphExec,
                                                                        cudaGraphNode_t hNode, cudaEvent_t event);
/* A disabled node stays in the executable graph but does no work when launched;
   cudaGraphNodeGetEnabled reads the state back. */
extern __host__ cudaError_t CUDARTAPI cudaGraphNodeSetEnabled(cudaGraphExec_t hGraphExec, cudaGraphNode_t hNode,
                                                             unsigned int isEnabled);
extern __host__ cudaError_t CUDARTAPI cudaGraphNodeGetEnabled(cudaGraphExec_t hGraphExec, cudaGraphNode_t hNode,
                                                             unsigned int *isEnabled);
/* Since 12.0 the plain update reports through a result record (_v2 export). */
#if defined(__CUDART_API_VERSION_INTERNAL) || __CUDART_API_VERSION < 12000
extern __host__ cudaError_t CUDARTAPI cudaGraphExecUpdate(cudaGraphExec_t hGraphExec, cudaGraph_t hGraph,
                                                         cudaGraphNode_t *hErrorNode_out,
                                                         enum cudaGraphExecUpdateResult *updateResult_out);
#endif
#if defined(__CUDART_API_VERSION_INTERNAL)
/* Internal builds see both the four-argument plain name and this _v2 export. */
extern __host__ cudaError_t CUDARTAPI cudaGraphExecUpdate_v2(cudaGraphExec_t hGraphExec, cudaGraph_t hGraph,
                                                            cudaGraphExecUpdateResultInfo *resultInfo);
#elif __CUDART_API_VERSION >= 12000
/* For ordinary includers at __CUDART_API_VERSION 11080 the four-argument form above applies; at
   12000 or more only this form with resultInfo is declared. */
extern __host__ cudaError_t CUDARTAPI cudaGraphExecUpdate(cudaGraphExec_t hGraphExec, cudaGraph_t hGraph,
                                                         cudaGraphExecUpdateResultInfo *resultInfo);
#endif
/* Uploading ahead of time moves the setup work off the later cudaGraphLaunch on stream. */
extern __host__ cudaError_t CUDARTAPI cudaGraphUpload(cudaGraphExec_t graphExec, cudaStream_t stream);
extern __host__ cudaError_t CUDARTAPI cudaGraphLaunch(cudaGraphExec_t graphExec, cudaStream_t stream);
/* Destroys only the executable graph; the graph it was built from stays valid. */
extern __host__ cudaError_t CUDARTAPI cudaGraphExecDestroy(cudaGraphExec_t graphExec);

/* User objects */
extern __host__ cudaError_t CUDARTAPI cudaUserObjectCreate(cudaUserObject_t *object_out, void *ptr,
                                                          cudaHostFn_t destroy, unsigned int initialRefcount,
                                                          unsigned int flags);
/* Retain and release change the count by count, 1 when omitted; destroy is called with ptr once it
   reaches zero: created with 1, retained once to 2, then released by 2, destroy runs. */
extern __host__ cudaError_t CUDARTAPI cudaUserObjectRetain(cudaUserObject_t object, unsigned int count __dv(1));
extern __host__ cudaError_t CUDARTAPI cudaUserObjectRelease(cudaUserObject_t object, unsigned int count __dv(1));
/* The graph takes count references to object, 1 and flags 0 when omitted, and
   cudaGraphReleaseUserObject hands them back. */
extern __host__ cudaError_t CUDARTAPI cudaGraphRetainUserObject(cudaGraph_t graph, cudaUserObject_t object,
                                                               unsigned int count __dv(1),
                                                               unsigned int flags __dv(0));
extern __host__ cudaError_t CUDARTAPI cudaGraphReleaseUserObject(cudaGraph_t graph, cudaUserObject_t object,
                                                                unsigned int count __dv(1));

#undef QV_GRAPH_ADD_ARGS

#endif /* QUORVANE_CUDA_BITS_RUNTIME_API_GRAPH_H */
