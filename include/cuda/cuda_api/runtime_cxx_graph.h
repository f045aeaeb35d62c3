/*
 * C++ conveniences of the runtime API for graphs: the update of an
 * executable graph in the form of CUDA 11, whose two outputs CUDA 12's
 * result record replaced, for code written against it.
 */
#ifndef QUORVANE_CUDA_BITS_RUNTIME_CXX_GRAPH_H
#define QUORVANE_CUDA_BITS_RUNTIME_CXX_GRAPH_H

#ifdef __cplusplus

#include "../cuda_runtime_api.h"

#if !defined(__CUDART_API_VERSION_INTERNAL) && __CUDART_API_VERSION >= 12000
/* Each output is written when given, also when the update is refused (the
   record then says why, or holds cudaGraphExecUpdateError and no node). */
static __inline__ __host__ cudaError_t cudaGraphExecUpdate(cudaGraphExec_t hGraphExec, cudaGraph_t hGraph,
                                                           cudaGraphNode_t *hErrorNode_out,
                                                           enum cudaGraphExecUpdateResult *updateResult_out)
{
    cudaGraphExecUpdateResultInfo resultInfo = {cudaGraphExecUpdateError, nullptr, nullptr};
    const cudaError_t status = ::cudaGraphExecUpdate(hGraphExec, hGraph, &resultInfo);
    if (hErrorNode_out) *hErrorNode_out = resultInfo.errorNode;
    if (updateResult_out) *updateResult_out = resultInfo.result;
    return status;
}
#endif

#endif /* __cplusplus */

#endif /* QUORVANE_CUDA_BITS_RUNTIME_CXX_GRAPH_H */
