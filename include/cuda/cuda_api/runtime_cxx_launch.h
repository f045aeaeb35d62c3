/*
 * C++ conveniences of the runtime API for kernels: typed launches, function
 * attributes and occupancy. Each forwards to the C entry point with the
 * kernel's host stub address; nothing here runs device code.
 */
#ifndef QUORVANE_CUDA_BITS_RUNTIME_CXX_LAUNCH_H
#define QUORVANE_CUDA_BITS_RUNTIME_CXX_LAUNCH_H

#ifdef __cplusplus

#include <utility>

#include "../cuda_runtime_api.h"

namespace quorvane {
/*
 * The runtime's block-size search. The size callback takes a user-data
 * pointer so that the templates below can pass any callable through it.
 */
cudaError_t cudaOccupancyMaxPotentialBlockSizeVariableSMem(int *minGridSize, int *blockSize, const void *func,
                                                           int blockSizeLimit,
                                                           unsigned long (*blockSizeToDynamicSMemSize)(int, void *),
                                                           void *userData);
} // namespace quorvane

/* Launch */
template <class T>
static __inline__ __host__ cudaError_t cudaLaunchKernel(T *func, dim3 gridDim, dim3 blockDim,
                                                        void **args = nullptr, size_t sharedMem = 0,
                                                        cudaStream_t stream = 0)
{
    // The kernel is passed as its own typed function pointer and cast here, so callers need no
    // cast. args points to an array holding one pointer per kernel parameter, and the nullptr
    // default suits a kernel that takes no parameters.
    return ::cudaLaunchKernel((const void *)func, gridDim, blockDim, args, sharedMem, stream);
}

template <class T>
static __inline__ __host__ cudaError_t cudaLaunchCooperativeKernel(T *func, dim3 gridDim, dim3 blockDim,
                                                                   void **args = nullptr, size_t sharedMem = 0,
                                                                   cudaStream_t stream = 0)
{
    // This is the same forwarding as cudaLaunchKernel, reaching the cooperative entry point. grid
    // and block sizes go through unchanged.
    return ::cudaLaunchCooperativeKernel((const void *)func, gridDim, blockDim, args, sharedMem, stream);
}

/* Converts each argument to the kernel's parameter type before taking its address. */
template <typename... ExpTypes, typename... ActTypes>
static __inline__ __host__ cudaError_t cudaLaunchKernelEx(const cudaLaunchConfig_t *config,
                                                          void (*kernel)(ExpTypes...), ActTypes &&...args)
{
    // The lambda's parameter list is the kernel's own, so calling it with the forwarded arguments
    // performs each conversion. For example, a kernel void k(float, int) called with (1.0, 2u)
    // gets coercedArgs of the float 1.0f and the int 2.
    return [&](ExpTypes... coercedArgs) {
        // Each entry points into the lambda's frame, which lasts until the launch call below
        // returns. The extra slot ends the array with nullptr and keeps it non-empty for a kernel
        // without parameters, so k(float, int) yields three entries.
        void *pArgs[sizeof...(ExpTypes) + 1] = {static_cast<void *>(&coercedArgs)..., nullptr};
        // Returning from inside the lambda hands the runtime's status out unchanged through the
        // outer return.
        return ::cudaLaunchKernelExC(config, (const void *)kernel, pArgs);
    }(std::forward<ActTypes>(args)...);
}

// Use this overload for arguments the caller has already packed. args is forwarded as it is, with
// no conversion to the kernel's parameter types.
template <class T>
static __inline__ __host__ cudaError_t cudaLaunchKernelEx(const cudaLaunchConfig_t *config, T *kernel,
                                                          void **args)
{
    return ::cudaLaunchKernelExC(config, (const void *)kernel, args);
}

template <class T>
static __inline__ __host__ cudaError_t cudaLaunch(T *func)
{
    // Launches with the arguments placed earlier through cudaSetupArgument below, so those calls
    // must come first.
    return ::cudaLaunch((const void *)func);
}

template <class T>
static __inline__ __host__ cudaError_t cudaSetupArgument(T arg, size_t offset)
{
    // arg is a by-value copy, so its address is valid only during this call. offset is the byte
    // position in the parameter area and is chosen by the caller, for example 0 for an int and 8
    // for a double after it.
    return ::cudaSetupArgument((const void *)&arg, sizeof(T), offset);
}

static __inline__ __host__ cudaError_t cudaEventCreate(cudaEvent_t *event, unsigned int flags)
{
    // Under the plain name, the two-argument form maps to the flags variant. The one-argument C
    // function remains the form used without flags.
    return ::cudaEventCreateWithFlags(event, flags);
}

/* The pre-12.0 instantiation signature, kept for source compatibility. */
static __inline__ __host__ cudaError_t cudaGraphInstantiate(cudaGraphExec_t *pGraphExec, cudaGraph_t graph,
                                                            cudaGraphNode_t *pErrorNode, char *pLogBuffer,
                                                            size_t bufferSize)
{
    (void)pErrorNode;
    // Only a non-null buffer with room for at least one byte is touched, and it becomes an empty
    // string, so printing it after the call is well-defined. A size of 0 leaves the buffer alone.
    if (pLogBuffer != nullptr && bufferSize > 0) {
        pLogBuffer[0] = '\0';
    }
    // Instantiates with flags 0. pErrorNode is never written, so the caller's variable keeps
    // whatever it held before.
    return ::cudaGraphInstantiate(pGraphExec, graph, 0);
}

/* Functions */
template <class T>
static __inline__ __host__ cudaError_t cudaFuncGetAttributes(struct cudaFuncAttributes *attr, T *entry)
{
    // The runtime looks the kernel up by its address, so the typed pointer only needs the cast
    // done here.
    return ::cudaFuncGetAttributes(attr, (const void *)entry);
}

template <class T>
static __inline__ __host__ cudaError_t cudaFuncSetAttribute(T *entry, enum cudaFuncAttribute attr, int value)
{
    return ::cudaFuncSetAttribute((const void *)entry, attr, value);
}

template <class T>
static __inline__ __host__ cudaError_t cudaFuncSetCacheConfig(T *func, enum cudaFuncCache cacheConfig)
{
    return ::cudaFuncSetCacheConfig((const void *)func, cacheConfig);
}

template <class T>
static __CUDA_DEPRECATED __inline__ __host__ cudaError_t cudaFuncSetSharedMemConfig(T *func,
                                                                                   enum cudaSharedMemConfig config)
{
    // The deprecation mark makes each use produce a compiler warning, but the call still reaches
    // the runtime.
    return ::cudaFuncSetSharedMemConfig((const void *)func, config);
}

template <class T>
static __inline__ __host__ cudaError_t cudaFuncGetName(const char **name, T *func)
{
    return ::cudaFuncGetName(name, (const void *)func);
}

template <class T>
static __inline__ __host__ cudaError_t cudaGetKernel(cudaKernel_t *kernelPtr, T *entryFuncAddr)
{
    return ::cudaGetKernel(kernelPtr, (const void *)entryFuncAddr);
}

/* Occupancy */
template <class T>
static __inline__ __host__ cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int *numBlocks, T func,
                                                                                    int blockSize,
                                                                                    size_t dynamicSMemSize)
{
    // This goes through the flags entry point with cudaOccupancyDefault, so it and the template
    // below share one runtime path. func is taken as T, which is itself the function-pointer type,
    // not as T*.
    return ::cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(numBlocks, (const void *)func, blockSize,
                                                                    dynamicSMemSize, cudaOccupancyDefault);
}

template <class T>
static __inline__ __host__ cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(
    int *numBlocks, T func, int blockSize, size_t dynamicSMemSize, unsigned int flags)
{
    return ::cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(numBlocks, (const void *)func, blockSize,
                                                                    dynamicSMemSize, flags);
}

template <class T>
static __inline__ __host__ cudaError_t cudaOccupancyAvailableDynamicSMemPerBlock(size_t *dynamicSmemSize, T func,
                                                                                int numBlocks, int blockSize)
{
    return ::cudaOccupancyAvailableDynamicSMemPerBlock(dynamicSmemSize, (const void *)func, numBlocks, blockSize);
}

template <class T>
static __inline__ __host__ cudaError_t cudaOccupancyMaxPotentialClusterSize(int *clusterSize, T *func,
                                                                           const cudaLaunchConfig_t *config)
{
    // config carries the launch dimensions and attributes that the cluster query evaluates.
    return ::cudaOccupancyMaxPotentialClusterSize(clusterSize, (const void *)func, config);
}

template <class T>
static __inline__ __host__ cudaError_t cudaOccupancyMaxActiveClusters(int *numClusters, T *func,
                                                                     const cudaLaunchConfig_t *config)
{
    return ::cudaOccupancyMaxActiveClusters(numClusters, (const void *)func, config);
}

namespace quorvane {
namespace detail {
/* Calls the application's size function through the runtime's plain callback. */
template <class UnaryFunction>
unsigned long dynamicSMemSizeOf(int blockSize, void *userData)
{
    // userData holds the address of a UnaryFunction, and the template argument restores its exact
    // type before the call. For example, with [](int b) { return b * 4; } and blockSize 256, the
    // callback returns 1024.
    return static_cast<unsigned long>((*static_cast<UnaryFunction *>(userData))(blockSize));
}
} // namespace detail
} // namespace quorvane

/* The caching-override flag changes nothing in this runtime's model. */
template <typename UnaryFunction, class T>
static __inline__ __host__ cudaError_t cudaOccupancyMaxPotentialBlockSizeVariableSMemWithFlags(
    int *minGridSize, int *blockSize, T func, UnaryFunction blockSizeToDynamicSMemSize, int blockSizeLimit = 0,
    unsigned int flags = 0)
{
    (void)flags;
    // The callable goes in as the address of this function's own by-value parameter, so it stays
    // valid only until this call returns. The plain callback instantiated for UnaryFunction turns
    // that pointer back into a call.
    return quorvane::cudaOccupancyMaxPotentialBlockSizeVariableSMem(
        minGridSize, blockSize, (const void *)func, blockSizeLimit,
        &quorvane::detail::dynamicSMemSizeOf<UnaryFunction>, &blockSizeToDynamicSMemSize);
}

template <typename UnaryFunction, class T>
static __inline__ __host__ cudaError_t cudaOccupancyMaxPotentialBlockSizeVariableSMem(
    int *minGridSize, int *blockSize, T func, UnaryFunction blockSizeToDynamicSMemSize, int blockSizeLimit = 0)
{
    // Adds cudaOccupancyDefault and changes nothing else.
    return cudaOccupancyMaxPotentialBlockSizeVariableSMemWithFlags(minGridSize, blockSize, func,
                                                                   blockSizeToDynamicSMemSize, blockSizeLimit,
                                                                   cudaOccupancyDefault);
}

template <class T>
static __inline__ __host__ cudaError_t cudaOccupancyMaxPotentialBlockSize(int *minGridSize, int *blockSize, T func,
                                                                         size_t dynamicSMemSize = 0,
                                                                         int blockSizeLimit = 0)
{
    // The same dynamic shared-memory size is assumed for every candidate block size. When that
    // size depends on the block size, use the VariableSMem forms above.
    return ::cudaOccupancyMaxPotentialBlockSize(minGridSize, blockSize, (const void *)func, dynamicSMemSize,
                                                blockSizeLimit);
}

template <class T>
static __inline__ __host__ cudaError_t cudaOccupancyMaxPotentialBlockSizeWithFlags(int *minGridSize,
                                                                                  int *blockSize, T func,
                                                                                  size_t dynamicSMemSize = 0,
                                                                                  int blockSizeLimit = 0,
                                                                                  unsigned int flags = 0)
{
    (void)flags;
    // flags is discarded, so any value gives the same result as cudaOccupancyMaxPotentialBlockSize
    // called with the same other arguments.
    return ::cudaOccupancyMaxPotentialBlockSize(minGridSize, blockSize, (const void *)func, dynamicSMemSize,
                                                blockSizeLimit);
}

#endif /* __cplusplus */

#endif /* QUORVANE_CUDA_BITS_RUNTIME_CXX_LAUNCH_H */
