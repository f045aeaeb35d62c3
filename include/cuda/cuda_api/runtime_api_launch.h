/*
 * Runtime entry points: kernel launch, function attributes, occupancy,
 * the legacy configure/setup/launch triple and library management.
 * Included by cuda_runtime_api.h inside its extern "C" block.
 */
#ifndef QUORVANE_CUDA_BITS_RUNTIME_API_LAUNCH_H
#define QUORVANE_CUDA_BITS_RUNTIME_API_LAUNCH_H

/* Launch */
extern __host__ cudaError_t CUDARTAPI cudaLaunchKernel(const void *func, dim3 gridDim, dim3 blockDim, void **args,
                                                      size_t sharedMem, cudaStream_t stream);
extern __host__ cudaError_t CUDARTAPI cudaLaunchKernelExC(const cudaLaunchConfig_t *config, const void *func,
                                                         void **args);
extern __host__ cudaError_t CUDARTAPI cudaLaunchCooperativeKernel(const void *func, dim3 gridDim, dim3 blockDim,
                                                                 void **args, size_t sharedMem,
                                                                 cudaStream_t stream);
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaLaunchCooperativeKernelMultiDevice(
    struct cudaLaunchParams *launchParamsList, unsigned int numDevices, unsigned int flags __dv(0));

/* Functions */
extern __host__ cudaError_t CUDARTAPI cudaFuncSetCacheConfig(const void *func, enum cudaFuncCache cacheConfig);
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaFuncGetAttributes(struct cudaFuncAttributes *attr,
                                                                              const void *func);
extern __host__ cudaError_t CUDARTAPI cudaFuncSetAttribute(const void *func, enum cudaFuncAttribute attr, int value);
extern __host__ cudaError_t CUDARTAPI cudaFuncGetName(const char **name, const void *func);
extern __host__ cudaError_t CUDARTAPI cudaFuncGetParamInfo(const void *func, size_t paramIndex,
                                                          size_t *paramOffset, size_t *paramSize);
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaFuncSetSharedMemConfig(const void *func,
                                                                                  enum cudaSharedMemConfig config);
extern __host__ cudaError_t CUDARTAPI cudaGetFuncBySymbol(cudaFunction_t *functionPtr, const void *symbolPtr);
extern __host__ cudaError_t CUDARTAPI cudaGetKernel(cudaKernel_t *kernelPtr, const void *entryFuncAddr);
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaSetDoubleForDevice(double *d);
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaSetDoubleForHost(double *d);

/* Occupancy */
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaOccupancyMaxActiveBlocksPerMultiprocessor(
    int *numBlocks, const void *func, int blockSize, size_t dynamicSMemSize);
extern __host__ cudaError_t CUDARTAPI cudaOccupancyAvailableDynamicSMemPerBlock(size_t *dynamicSmemSize,
                                                                               const void *func, int numBlocks,
                                                                               int blockSize);
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(
    int *numBlocks, const void *func, int blockSize, size_t dynamicSMemSize, unsigned int flags);
extern __host__ cudaError_t CUDARTAPI cudaOccupancyMaxPotentialClusterSize(int *clusterSize, const void *func,
                                                                          const cudaLaunchConfig_t *launchConfig);
extern __host__ cudaError_t CUDARTAPI cudaOccupancyMaxActiveClusters(int *numClusters, const void *func,
                                                                    const cudaLaunchConfig_t *launchConfig);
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
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaSetupArgument(const void *arg, size_t size,
                                                                         size_t offset);
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaLaunch(const void *func);

/* Library management */
extern __host__ cudaError_t CUDARTAPI cudaLibraryLoadData(cudaLibrary_t *library, const void *code,
                                                         enum cudaJitOption *jitOptions, void **jitOptionsValues,
                                                         unsigned int numJitOptions,
                                                         enum cudaLibraryOption *libraryOptions,
                                                         void **libraryOptionValues,
                                                         unsigned int numLibraryOptions);
extern __host__ cudaError_t CUDARTAPI cudaLibraryLoadFromFile(cudaLibrary_t *library, const char *fileName,
                                                             enum cudaJitOption *jitOptions,
                                                             void **jitOptionsValues, unsigned int numJitOptions,
                                                             enum cudaLibraryOption *libraryOptions,
                                                             void **libraryOptionValues,
                                                             unsigned int numLibraryOptions);
extern __host__ cudaError_t CUDARTAPI cudaLibraryUnload(cudaLibrary_t library);
extern __host__ cudaError_t CUDARTAPI cudaLibraryGetKernel(cudaKernel_t *pKernel, cudaLibrary_t library,
                                                          const char *name);
extern __host__ cudaError_t CUDARTAPI cudaLibraryGetGlobal(void **dptr, size_t *bytes, cudaLibrary_t library,
                                                          const char *name);
extern __host__ cudaError_t CUDARTAPI cudaLibraryGetManaged(void **dptr, size_t *bytes, cudaLibrary_t library,
                                                           const char *name);
extern __host__ cudaError_t CUDARTAPI cudaLibraryGetUnifiedFunction(void **fptr, cudaLibrary_t library,
                                                                   const char *symbol);
extern __host__ cudaError_t CUDARTAPI cudaLibraryGetKernelCount(unsigned int *count, cudaLibrary_t lib);
extern __host__ cudaError_t CUDARTAPI cudaLibraryEnumerateKernels(cudaKernel_t *kernels, unsigned int numKernels,
                                                                 cudaLibrary_t lib);
extern __host__ cudaError_t CUDARTAPI cudaKernelSetAttributeForDevice(cudaKernel_t kernel,
                                                                     enum cudaFuncAttribute attr, int value,
                                                                     int device);

#endif /* QUORVANE_CUDA_BITS_RUNTIME_API_LAUNCH_H */
