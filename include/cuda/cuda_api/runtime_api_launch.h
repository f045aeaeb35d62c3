/*
 * Runtime entry points: kernel launch, function attributes, occupancy and
 * the legacy configure/setup/launch triple.
 * Included by cuda_runtime_api.h inside its extern "C" block.
 */
#ifndef QUORVANE_CUDA_BITS_RUNTIME_API_LAUNCH_H
#define QUORVANE_CUDA_BITS_RUNTIME_API_LAUNCH_H

/* Launch */
extern __host__ cudaError_t CUDARTAPI cudaLaunchKernel(const void *func, dim3 gridDim, dim3 blockDim, void **args,
                                                      size_t sharedMem, cudaStream_t stream);
/* The configuration struct carries grid, block, dynamic shared memory, stream and an array of
   launch attributes; args points to one pointer per kernel parameter, and each of those points at
   that argument's value. */
extern __host__ cudaError_t CUDARTAPI cudaLaunchKernelExC(const cudaLaunchConfig_t *config, const void *func,
                                                         void **args);
/* Every block of the grid must be resident at the same time so that grid-wide synchronization can
   work, so gridDim is bounded by the per-multiprocessor occupancy result times the multiprocessor
   count. */
extern __host__ cudaError_t CUDARTAPI cudaLaunchCooperativeKernel(const void *func, dim3 gridDim, dim3 blockDim,
                                                                 void **args, size_t sharedMem,
                                                                 cudaStream_t stream);

/* Functions */
extern __host__ cudaError_t CUDARTAPI cudaFuncSetCacheConfig(const void *func, enum cudaFuncCache cacheConfig);
/* func is the host-side address of the kernel, and the returned attributes include register count,
   static shared memory and maximum threads per block. */
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaFuncGetAttributes(struct cudaFuncAttributes *attr,
                                                                              const void *func);
extern __host__ cudaError_t CUDARTAPI cudaFuncSetAttribute(const void *func, enum cudaFuncAttribute attr, int value);
/* On success, name points at a string held by the runtime, so the caller does not free it. */
extern __host__ cudaError_t CUDARTAPI cudaFuncGetName(const char **name, const void *func);
/* Reports where parameter paramIndex sits in the kernel's parameter buffer, which is the layout
   the legacy offset-based cudaSetupArgument expects. */
extern __host__ cudaError_t CUDARTAPI cudaFuncGetParamInfo(const void *func, size_t paramIndex,
                                                          size_t *paramOffset, size_t *paramSize);
/* Selects the shared-memory bank width for the kernel. */
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaFuncSetSharedMemConfig(const void *func,
                                                                                  enum cudaSharedMemConfig config);
/* Double-precision conversion helpers kept only for old callers. */
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaSetDoubleForDevice(double *d);
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaSetDoubleForHost(double *d);

/* Occupancy */
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaOccupancyMaxActiveBlocksPerMultiprocessor(
    int *numBlocks, const void *func, int blockSize, size_t dynamicSMemSize);
/* Inverse of the occupancy query: returns the largest dynamic shared memory per block that still
   lets numBlocks blocks of blockSize threads reside on one multiprocessor. */
extern __host__ cudaError_t CUDARTAPI cudaOccupancyAvailableDynamicSMemPerBlock(size_t *dynamicSmemSize,
                                                                               const void *func, int numBlocks,
                                                                               int blockSize);
/* flags is cudaOccupancyDefault or cudaOccupancyDisableCachingOverride. */
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(
    int *numBlocks, const void *func, int blockSize, size_t dynamicSMemSize, unsigned int flags);
/*
 * Block-size search with a constant dynamic shared-memory size, exported
 * by the runtime for C callers; C++ code also has the templates of
 * cuda_runtime.h, which take a kernel of any type.
 */
extern __host__ cudaError_t CUDARTAPI cudaOccupancyMaxPotentialBlockSize(int *minGridSize, int *blockSize,
                                                                        const void *func, size_t dynamicSMemSize,
                                                                        int blockSizeLimit);

/* Legacy launch: configure, push arguments, launch. */
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaConfigureCall(dim3 gridDim, dim3 blockDim,
                                                                         size_t sharedMem __dv(0),
                                                                         cudaStream_t stream __dv(0));
/* Each argument is copied into the pending parameter buffer at offset, which must respect the
   argument's alignment; calls must come after cudaConfigureCall and before cudaLaunch. */
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaSetupArgument(const void *arg, size_t size,
                                                                         size_t offset);
/* Consumes the configuration and arguments pushed by the two preceding calls. */
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaLaunch(const void *func);

#endif /* QUORVANE_CUDA_BITS_RUNTIME_API_LAUNCH_H */
