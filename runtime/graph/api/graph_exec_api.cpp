// The executable-graph entry points of both APIs with their per-thread
// variants.
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "engine/api/stream_handle.h"
#include "graph/api/graph_api_call.h"
#include "graph/api/graph_operations.h"

using veldo::cuda::perThread;

namespace {

// Reinterprets the runtime's record as the driver's; the size check below is what ties the two
// layouts.
CUDA_GRAPH_INSTANTIATE_PARAMS* driverParams(cudaGraphInstantiateParams* params) {
  return reinterpret_cast<CUDA_GRAPH_INSTANTIATE_PARAMS*>(params);
}

/// The per-thread instantiation: a null upload stream means the calling
/// thread's default stream. The caller's record receives the results only.
template <class Params, class Instantiate>
auto instantiatePerThread(Params* params, Instantiate instantiate) {
  // A null record is passed on unchanged, so the instantiate body reports it as usual.
  if (!params) return instantiate(params);
  // Working on a copy keeps the caller's hUploadStream as given; only the result fields are copied
  // back.
  Params local = *params;
  // Only a null upload stream is replaced; perThread(nullptr) names the calling thread's default
  // stream, and any explicit stream is kept.
  if (!local.hUploadStream) local.hUploadStream = perThread(nullptr);
  auto result = instantiate(&local);
  // Both outputs are copied back whatever the result, so the caller sees the error node and result
  // the body wrote, or the values it passed in if the body wrote none.
  params->hErrNode_out = local.hErrNode_out;
  params->result_out = local.result_out;
  return result;
}

/// The plain update's two outputs, written only when the update succeeded.
template <class Node, class Result>
void reportUpdate(CUresult status, const CUgraphExecUpdateResultInfo& info, Node* errorNode, Result* result) {
  // On failure neither output is written, so the caller's variables keep their old values.
  if (status != CUDA_SUCCESS) return;
  // The driver's update-result enum is cast to the caller's enum type, which relies on the two
  // enums sharing values.
  if (result) *result = static_cast<Result>(info.result);
  if (errorNode) *errorNode = info.errorNode;
}

} // namespace

// The runtime's record has the driver's layout under other field names.
static_assert(sizeof(cudaGraphInstantiateParams) == sizeof(CUDA_GRAPH_INSTANTIATE_PARAMS));
// These checks compare sizes only; they do not verify that the fields line up in the same order.
static_assert(sizeof(cudaGraphExecUpdateResultInfo) == sizeof(CUgraphExecUpdateResultInfo));

extern "C" {

QUORVANE_EXPORT CUresult cuGraphInstantiateWithParams(CUgraphExec* exec, CUgraph graph,
                                                      CUDA_GRAPH_INSTANTIATE_PARAMS* params) {
  return veldo::cuda::driverCall("cuGraphInstantiateWithParams",
                                 [&] { veldo::cuda::graphInstantiate(exec, graph, params); });
}

QUORVANE_EXPORT cudaError_t cudaGraphInstantiateWithParams(cudaGraphExec_t* exec, cudaGraph_t graph,
                                                           cudaGraphInstantiateParams* params) {
  // The runtime record is reinterpreted to the driver layout, so one instantiate body serves both
  // entries.
  return veldo::cuda::runtimeCall("cudaGraphInstantiateWithParams",
                                  [&] { veldo::cuda::graphInstantiate(exec, graph, driverParams(params)); });
}

// cudaGraphInstantiate already takes the flags form here, so one body covers both names.
QUORVANE_GRAPH_EXPORTS(cuGraphInstantiate, cudaGraphInstantiate,
                       (CUgraphExec * exec, CUgraph graph, unsigned long long flags),
                       veldo::cuda::graphInstantiate(exec, graph, flags))

QUORVANE_EXPORT CUresult cuGraphInstantiateWithFlags(CUgraphExec* exec, CUgraph graph, unsigned long long flags) {
  // The driver's WithFlags entry is its own function so errors carry its own name.
  return veldo::cuda::driverCall("cuGraphInstantiateWithFlags",
                                 [&] { veldo::cuda::graphInstantiate(exec, graph, flags); });
}

QUORVANE_EXPORT cudaError_t cudaGraphInstantiateWithFlags(cudaGraphExec_t* exec, cudaGraph_t graph,
                                                          unsigned long long flags) {
  // The runtime WithFlags form forwards to the runtime entry, so its errors are reported as
  // cudaGraphInstantiate.
  return cudaGraphInstantiate(exec, graph, flags);
}

QUORVANE_EXPORT CUresult cuGraphExecGetFlags(CUgraphExec exec, cuuint64_t* flags) {
  return veldo::cuda::driverCall("cuGraphExecGetFlags", [&] { veldo::cuda::graphExecGetFlags(exec, flags); });
}

QUORVANE_EXPORT cudaError_t cudaGraphExecGetFlags(cudaGraphExec_t exec, unsigned long long* flags) {
  return veldo::cuda::runtimeCall("cudaGraphExecGetFlags", [&] {
    // A local 64-bit value bridges cuuint64_t and unsigned long long, which are distinct types in
    // C++.
    cuuint64_t value = 0;
    // A null caller pointer is passed on as null, so the body reports it under its own parameter
    // name.
    veldo::cuda::graphExecGetFlags(exec, flags ? &value : nullptr);
    *flags = value;
  });
}

QUORVANE_EXPORT CUresult cuGraphExecUpdate_v2(CUgraphExec exec, CUgraph graph, CUgraphExecUpdateResultInfo* info) {
  return veldo::cuda::driverCall("cuGraphExecUpdate_v2", [&] { veldo::cuda::graphExecUpdate(exec, graph, info); });
}

QUORVANE_EXPORT cudaError_t cudaGraphExecUpdate_v2(cudaGraphExec_t exec, cudaGraph_t graph,
                                                   cudaGraphExecUpdateResultInfo* info) {
  return veldo::cuda::runtimeCall("cudaGraphExecUpdate_v2", [&] {
    // Reinterpreted to the driver record; sizes are checked by the static_assert above.
    veldo::cuda::graphExecUpdate(exec, graph, reinterpret_cast<CUgraphExecUpdateResultInfo*>(info));
  });
}

QUORVANE_EXPORT CUresult cuGraphExecUpdate(CUgraphExec exec, CUgraph graph, CUgraphNode* errorNode,
                                           CUgraphExecUpdateResult* result) {
  // The record is zeroed so reportUpdate reads defined values even if the body left fields unset.
  CUgraphExecUpdateResultInfo info{};
  CUresult status =
      veldo::cuda::driverCall("cuGraphExecUpdate", [&] { veldo::cuda::graphExecUpdate(exec, graph, &info); });
  // The status is returned unchanged; the two plain outputs are only derived from the record.
  reportUpdate(status, info, errorNode, result);
  return status;
}

QUORVANE_EXPORT cudaError_t cudaGraphExecUpdate(cudaGraphExec_t exec, cudaGraph_t graph, cudaGraphNode_t* errorNode,
                                                enum cudaGraphExecUpdateResult* result) {
  CUgraphExecUpdateResultInfo info{};
  cudaError_t status =
      veldo::cuda::runtimeCall("cudaGraphExecUpdate", [&] { veldo::cuda::graphExecUpdate(exec, graph, &info); });
  // cudaSuccess and CUDA_SUCCESS are both zero, so the cast keeps the success test in reportUpdate
  // correct.
  reportUpdate(static_cast<CUresult>(status), info, errorNode, result);
  return status;
}

// Launch and destroy share handles and bodies across both APIs.
QUORVANE_GRAPH_EXPORTS(cuGraphLaunch, cudaGraphLaunch, (CUgraphExec exec, CUstream stream),
                       veldo::cuda::graphLaunch(exec, stream))
QUORVANE_GRAPH_EXPORTS(cuGraphExecDestroy, cudaGraphExecDestroy, (CUgraphExec exec),
                       veldo::cuda::graphExecDestroy(exec))

QUORVANE_GRAPH_EXPORTS(cuGraphUpload, cudaGraphUpload, (CUgraphExec exec, CUstream stream),
                       veldo::cuda::graphUpload(exec, stream))

// Per-thread variants: a null stream is the calling thread's default stream.
QUORVANE_EXPORT CUresult cuGraphLaunch_ptsz(CUgraphExec exec, CUstream stream) {
  // perThread turns a null stream into the calling thread's default stream and leaves other
  // streams as they are; ptsz and ptds behave the same here.
  return cuGraphLaunch(exec, perThread(stream));
}
QUORVANE_EXPORT CUresult cuGraphLaunch_ptds(CUgraphExec exec, CUstream stream) {
  return cuGraphLaunch(exec, perThread(stream));
}
QUORVANE_EXPORT cudaError_t cudaGraphLaunch_ptsz(cudaGraphExec_t exec, cudaStream_t stream) {
  return cudaGraphLaunch(exec, perThread(stream));
}
QUORVANE_EXPORT cudaError_t cudaGraphLaunch_ptds(cudaGraphExec_t exec, cudaStream_t stream) {
  return cudaGraphLaunch(exec, perThread(stream));
}
// Upload variants pass the stream on as given; the header says upload only checks its arguments.
QUORVANE_EXPORT CUresult cuGraphUpload_ptsz(CUgraphExec exec, CUstream stream) { return cuGraphUpload(exec, stream); }
QUORVANE_EXPORT CUresult cuGraphUpload_ptds(CUgraphExec exec, CUstream stream) { return cuGraphUpload(exec, stream); }
QUORVANE_EXPORT cudaError_t cudaGraphUpload_ptsz(cudaGraphExec_t exec, cudaStream_t stream) {
  return cudaGraphUpload(exec, stream);
}
QUORVANE_EXPORT cudaError_t cudaGraphUpload_ptds(cudaGraphExec_t exec, cudaStream_t stream) {
  return cudaGraphUpload(exec, stream);
}

QUORVANE_EXPORT CUresult cuGraphInstantiateWithParams_ptsz(CUgraphExec* exec, CUgraph graph,
                                                           CUDA_GRAPH_INSTANTIATE_PARAMS* params) {
  // The generic lambda receives the driver record, either the caller's own when it is null or the
  // local copy.
  return instantiatePerThread(params, [&](auto* own) { return cuGraphInstantiateWithParams(exec, graph, own); });
}
QUORVANE_EXPORT CUresult cuGraphInstantiateWithParams_ptds(CUgraphExec* exec, CUgraph graph,
                                                           CUDA_GRAPH_INSTANTIATE_PARAMS* params) {
  return instantiatePerThread(params, [&](auto* own) { return cuGraphInstantiateWithParams(exec, graph, own); });
}
QUORVANE_EXPORT cudaError_t cudaGraphInstantiateWithParams_ptsz(cudaGraphExec_t* exec, cudaGraph_t graph,
                                                                cudaGraphInstantiateParams* params) {
  // The caller's record is viewed in the driver layout for the helper, and the copy is turned back
  // into the runtime type for the runtime entry, so errors are reported under the runtime name.
  return instantiatePerThread(driverParams(params), [&](CUDA_GRAPH_INSTANTIATE_PARAMS* own) {
    return cudaGraphInstantiateWithParams(exec, graph, reinterpret_cast<cudaGraphInstantiateParams*>(own));
  });
}
QUORVANE_EXPORT cudaError_t cudaGraphInstantiateWithParams_ptds(cudaGraphExec_t* exec, cudaGraph_t graph,
                                                                cudaGraphInstantiateParams* params) {
  return instantiatePerThread(driverParams(params), [&](CUDA_GRAPH_INSTANTIATE_PARAMS* own) {
    return cudaGraphInstantiateWithParams(exec, graph, reinterpret_cast<cudaGraphInstantiateParams*>(own));
  });
}

} // extern "C"
