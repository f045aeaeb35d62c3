// Handles that the driver and runtime APIs share: an object made through one
// API is used through the other without a cast, so the types must be equal.
#pragma once

#include <type_traits>

static_assert(sizeof(CUuuid) == sizeof(cudaUUID_t));
static_assert(std::is_same_v<CUuuid, cudaUUID_t>);
static_assert(std::is_same_v<CUstream, cudaStream_t>);
static_assert(std::is_same_v<CUevent, cudaEvent_t>);
static_assert(std::is_same_v<CUgraph, cudaGraph_t>);
static_assert(std::is_same_v<CUgraphNode, cudaGraphNode_t>);
static_assert(std::is_same_v<CUgraphExec, cudaGraphExec_t>);
static_assert(std::is_same_v<CUfunction, cudaFunction_t>);
static_assert(std::is_same_v<CUkernel, cudaKernel_t>);
static_assert(std::is_same_v<CUlibrary, cudaLibrary_t>);
static_assert(std::is_same_v<CUmemoryPool, cudaMemPool_t>);
static_assert(std::is_same_v<CUuserObject, cudaUserObject_t>);
static_assert(std::is_same_v<CUgraphDeviceNode, cudaGraphDeviceNode_t>);
static_assert(std::is_same_v<CUdevResourceDesc, cudaDevResourceDesc_t>);
static_assert(std::is_same_v<CUlogsCallbackHandle, cudaLogsCallbackHandle>);
