/*
 * C++ conveniences of the runtime API for memory: typed allocation,
 * device-variable access by reference, and typed user objects.
 */
#ifndef QUORVANE_CUDA_BITS_RUNTIME_CXX_MEMORY_H
#define QUORVANE_CUDA_BITS_RUNTIME_CXX_MEMORY_H

#ifdef __cplusplus

#include "../cuda_runtime_api.h"

/* Allocation. The runtime also exports the flags overload, so it sees a declaration. */
#if defined(__CUDART_API_VERSION_INTERNAL)
__host__ cudaError_t cudaMallocHost(void **ptr, size_t size, unsigned int flags);
#else
/* Outside the runtime's own build, the flags overload is cudaHostAlloc under the older name, with
   identical arguments. */
static __inline__ __host__ cudaError_t cudaMallocHost(void **ptr, size_t size, unsigned int flags)
{
    return ::cudaHostAlloc(ptr, size, flags);
}
#endif

template <class T>
static __inline__ __host__ cudaError_t cudaMallocHost(T **ptr, size_t size, unsigned int flags = 0)
{
    /* T** has no implicit conversion to void**, so the address passes through void*, and the
       runtime stores the allocation into *ptr through it. A call such as cudaMallocHost(&p, n)
       with float *p picks this template with flags 0. */
    return ::cudaMallocHost((void **)(void *)ptr, size, flags);
}

template <class T>
static __inline__ __host__ cudaError_t cudaHostAlloc(T **ptr, size_t size, unsigned int flags)
{
    /* Uses the same pointer conversion as above. Here flags has no default, matching the C
       function. */
    return ::cudaHostAlloc((void **)(void *)ptr, size, flags);
}

template <class T>
static __inline__ __host__ cudaError_t cudaHostGetDevicePointer(T **pDevice, void *pHost, unsigned int flags)
{
    /* pDevice receives the device-side address of the mapped host memory pHost, stored into the
       caller's typed pointer. */
    return ::cudaHostGetDevicePointer((void **)(void *)pDevice, pHost, flags);
}

template <class T>
static __inline__ __host__ cudaError_t cudaMallocManaged(T **devPtr, size_t size,
                                                         unsigned int flags = cudaMemAttachGlobal)
{
    /* The cudaMemAttachGlobal default attaches the allocation globally rather than to a single
       stream. Pass another attach flag to narrow it. */
    return ::cudaMallocManaged((void **)(void *)devPtr, size, flags);
}

template <class T>
static __inline__ __host__ cudaError_t cudaMalloc(T **devPtr, size_t size)
{
    /* size is in bytes, not elements: for float *p, cudaMalloc(&p, 10) gives 10 bytes, so write n
       * sizeof(float) for n elements. */
    return ::cudaMalloc((void **)(void *)devPtr, size);
}

template <class T>
static __inline__ __host__ cudaError_t cudaMallocPitch(T **devPtr, size_t *pitch, size_t width, size_t height)
{
    /* width is in bytes. The runtime writes the row stride it chose into *pitch, and rows are then
       addressed as base + row * pitch. */
    return ::cudaMallocPitch((void **)(void *)devPtr, pitch, width, height);
}

static __inline__ __host__ cudaError_t cudaMallocAsync(void **ptr, size_t size, cudaMemPool_t memPool,
                                                       cudaStream_t stream)
{
    /* The same name with a pool argument maps to the pool entry point. Overload resolution on the
       cudaMemPool_t parameter separates it from the two-argument stream form. */
    return ::cudaMallocFromPoolAsync(ptr, size, memPool, stream);
}

template <class T>
static __inline__ __host__ cudaError_t cudaMallocAsync(T **ptr, size_t size, cudaMemPool_t memPool,
                                                       cudaStream_t stream)
{
    /* This is the typed counterpart of the pool overload above and reaches the same pool entry
       point. */
    return ::cudaMallocFromPoolAsync((void **)(void *)ptr, size, memPool, stream);
}

template <class T>
static __inline__ __host__ cudaError_t cudaMallocAsync(T **ptr, size_t size, cudaStream_t stream)
{
    /* With no pool given, the allocation comes from the current pool of the stream's device. This
       is the only overload here that reaches ::cudaMallocAsync. */
    return ::cudaMallocAsync((void **)(void *)ptr, size, stream);
}

template <class T>
static __inline__ __host__ cudaError_t cudaMallocFromPoolAsync(T **ptr, size_t size, cudaMemPool_t memPool,
                                                               cudaStream_t stream)
{
    /* The same call as the typed pool overload of cudaMallocAsync, under the entry point's own
       name. */
    return ::cudaMallocFromPoolAsync((void **)(void *)ptr, size, memPool, stream);
}

template <class T>
static __inline__ __host__ cudaError_t cudaStreamAttachMemAsync(cudaStream_t stream, T *devPtr, size_t length = 0,
                                                                unsigned int flags = cudaMemAttachSingle)
{
    /* By the defaults, length 0 covers the whole allocation and cudaMemAttachSingle attaches it to
       stream alone. */
    return ::cudaStreamAttachMemAsync(stream, (void *)devPtr, length, flags);
}

/* Device variables, named by the variable itself */
template <class T>
static __inline__ __host__ cudaError_t cudaMemcpyToSymbol(const T &symbol, const void *src, size_t count,
                                                          size_t offset = 0,
                                                          enum cudaMemcpyKind kind = cudaMemcpyHostToDevice)
{
    /* The device variable is passed itself, and its address is what the runtime resolves. count
       and offset are in bytes: for __device__ int table[16], a count of 8 * sizeof(int) at an
       offset of 8 * sizeof(int) writes elements 8 to 15. */
    return ::cudaMemcpyToSymbol((const void *)&symbol, src, count, offset, kind);
}

template <class T>
static __inline__ __host__ cudaError_t cudaMemcpyToSymbolAsync(const T &symbol, const void *src, size_t count,
                                                               size_t offset = 0,
                                                               enum cudaMemcpyKind kind = cudaMemcpyHostToDevice,
                                                               cudaStream_t stream = 0)
{
    /* Defaults to stream 0, with the same byte-based count and offset as the synchronous form. */
    return ::cudaMemcpyToSymbolAsync((const void *)&symbol, src, count, offset, kind, stream);
}

template <class T>
static __inline__ __host__ cudaError_t cudaMemcpyFromSymbol(void *dst, const T &symbol, size_t count,
                                                            size_t offset = 0,
                                                            enum cudaMemcpyKind kind = cudaMemcpyDeviceToHost)
{
    /* Reads count bytes starting offset bytes into the variable. The kind defaults to
       device-to-host. */
    return ::cudaMemcpyFromSymbol(dst, (const void *)&symbol, count, offset, kind);
}

template <class T>
static __inline__ __host__ cudaError_t cudaMemcpyFromSymbolAsync(void *dst, const T &symbol, size_t count,
                                                                 size_t offset = 0,
                                                                 enum cudaMemcpyKind kind = cudaMemcpyDeviceToHost,
                                                                 cudaStream_t stream = 0)
{
    /* This is the asynchronous read, ordered on stream, which defaults to 0. */
    return ::cudaMemcpyFromSymbolAsync(dst, (const void *)&symbol, count, offset, kind, stream);
}

template <class T>
static __inline__ __host__ cudaError_t cudaGetSymbolAddress(void **devPtr, const T &symbol)
{
    /* devPtr receives the variable's device address, which can then be used where plain device
       pointers are expected. */
    return ::cudaGetSymbolAddress(devPtr, (const void *)&symbol);
}

template <class T>
static __inline__ __host__ cudaError_t cudaGetSymbolSize(size_t *size, const T &symbol)
{
    /* size receives the variable's size in bytes, for example 64 for int table[16] where int is 4
       bytes. */
    return ::cudaGetSymbolSize(size, (const void *)&symbol);
}

/* Graph copy nodes on device variables */
template <class T>
static __inline__ __host__ cudaError_t cudaGraphAddMemcpyNodeToSymbol(cudaGraphNode_t *pGraphNode,
                                                                      cudaGraph_t graph,
                                                                      const cudaGraphNode_t *pDependencies,
                                                                      size_t numDependencies, const T &symbol,
                                                                      const void *src, size_t count, size_t offset,
                                                                      enum cudaMemcpyKind kind)
{
    /* pDependencies lists numDependencies nodes that must finish before the new copy node. The
       symbol is resolved by address, as for the direct copies above. */
    return ::cudaGraphAddMemcpyNodeToSymbol(pGraphNode, graph, pDependencies, numDependencies,
                                            (const void *)&symbol, src, count, offset, kind);
}

template <class T>
static __inline__ __host__ cudaError_t cudaGraphAddMemcpyNodeFromSymbol(cudaGraphNode_t *pGraphNode,
                                                                        cudaGraph_t graph,
                                                                        const cudaGraphNode_t *pDependencies,
                                                                        size_t numDependencies, void *dst,
                                                                        const T &symbol, size_t count,
                                                                        size_t offset, enum cudaMemcpyKind kind)
{
    /* This mirrors the node creation above, copying out of the variable into dst. */
    return ::cudaGraphAddMemcpyNodeFromSymbol(pGraphNode, graph, pDependencies, numDependencies, dst,
                                              (const void *)&symbol, count, offset, kind);
}

template <class T>
static __inline__ __host__ cudaError_t cudaGraphMemcpyNodeSetParamsToSymbol(cudaGraphNode_t node, const T &symbol,
                                                                            const void *src, size_t count,
                                                                            size_t offset,
                                                                            enum cudaMemcpyKind kind)
{
    /* Changes the node in the graph being built. An executable graph already instantiated from it
       keeps its own parameters. */
    return ::cudaGraphMemcpyNodeSetParamsToSymbol(node, (const void *)&symbol, src, count, offset, kind);
}

template <class T>
static __inline__ __host__ cudaError_t cudaGraphMemcpyNodeSetParamsFromSymbol(cudaGraphNode_t node, void *dst,
                                                                              const T &symbol, size_t count,
                                                                              size_t offset,
                                                                              enum cudaMemcpyKind kind)
{
    /* This is the read direction of the parameter change above, on the node of the graph being
       built. */
    return ::cudaGraphMemcpyNodeSetParamsFromSymbol(node, dst, (const void *)&symbol, count, offset, kind);
}

template <class T>
static __inline__ __host__ cudaError_t cudaGraphExecMemcpyNodeSetParamsToSymbol(cudaGraphExec_t hGraphExec,
                                                                                cudaGraphNode_t node,
                                                                                const T &symbol, const void *src,
                                                                                size_t count, size_t offset,
                                                                                enum cudaMemcpyKind kind)
{
    /* Changes the copy inside the instantiated graph hGraphExec. node names the corresponding node
       of the graph it was made from. */
    return ::cudaGraphExecMemcpyNodeSetParamsToSymbol(hGraphExec, node, (const void *)&symbol, src, count, offset,
                                                      kind);
}

template <class T>
static __inline__ __host__ cudaError_t cudaGraphExecMemcpyNodeSetParamsFromSymbol(cudaGraphExec_t hGraphExec,
                                                                                  cudaGraphNode_t node, void *dst,
                                                                                  const T &symbol, size_t count,
                                                                                  size_t offset,
                                                                                  enum cudaMemcpyKind kind)
{
    /* This is the read direction of the instantiated-graph parameter change above. */
    return ::cudaGraphExecMemcpyNodeSetParamsFromSymbol(hGraphExec, node, dst, (const void *)&symbol, count,
                                                        offset, kind);
}

/* A user object that owns a heap object and deletes it on the last release. */
template <class T>
static __inline__ __host__ cudaError_t cudaUserObjectCreate(cudaUserObject_t *object_out, T *objectToWrap,
                                                            unsigned int initialRefcount, unsigned int flags)
{
    /* The captureless lambda converts to a plain function pointer, and the destructor callback
       restores T* and uses delete. objectToWrap therefore has to come from a single new T, and the
       caller starts out holding initialRefcount references. */
    return ::cudaUserObjectCreate(
        object_out, objectToWrap, [](void *vpObj) { delete reinterpret_cast<T *>(vpObj); }, initialRefcount,
        flags);
}

#endif /* __cplusplus */

#endif /* QUORVANE_CUDA_BITS_RUNTIME_CXX_MEMORY_H */
