/*
 * Runtime entry points: devices, errors, versions, peer access, profiler
 * control, driver entry points, logs, execution contexts and the legacy
 * thread-management calls. Included by cuda_runtime_api.h inside its
 * extern "C" block.
 */
#ifndef QUORVANE_CUDA_BITS_RUNTIME_API_DEVICE_H
#define QUORVANE_CUDA_BITS_RUNTIME_API_DEVICE_H

/* Device management */
extern __host__ cudaError_t CUDARTAPI cudaDeviceReset(void);
/* Blocks the host until earlier work on the current device completes and reports errors raised by
   that work. */
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaDeviceSynchronize(void);
extern __host__ cudaError_t CUDARTAPI cudaDeviceSetLimit(enum cudaLimit limit, size_t value);
/* Getters here put the output pointer first, setters put the value last, as with
   cudaDeviceSetLimit above. */
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaDeviceGetLimit(size_t *pValue, enum cudaLimit limit);
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaDeviceGetCacheConfig(enum cudaFuncCache *pCacheConfig);
/* Both bounds come back through pointers in one call; stream priorities given later should lie
   between them. */
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaDeviceGetStreamPriorityRange(
    int *leastPriority, int *greatestPriority);
extern __host__ cudaError_t CUDARTAPI cudaDeviceSetCacheConfig(enum cudaFuncCache cacheConfig);
extern __host__ cudaError_t CUDARTAPI cudaDeviceGetByPCIBusId(int *device, const char *pciBusId);
/* len gives the capacity of the pciBusId buffer; cudaDeviceGetByPCIBusId reads such a string back
   into a device ordinal. */
extern __host__ cudaError_t CUDARTAPI cudaDeviceGetPCIBusId(char *pciBusId, int len, int device);
extern __host__ cudaError_t CUDARTAPI cudaDeviceFlushGPUDirectRDMAWrites(
    enum cudaFlushGPUDirectRDMAWritesTarget target, enum cudaFlushGPUDirectRDMAWritesScope scope);
/* Both shared-memory config calls carry __CUDA_DEPRECATED, so callers get a compiler warning. */
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaDeviceGetSharedMemConfig(
    enum cudaSharedMemConfig *pConfig);
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaDeviceSetSharedMemConfig(
    enum cudaSharedMemConfig config);

extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaGetDeviceCount(int *count);
/* Applications built against 12.x reach cudaGetDeviceProperties_v2. */
extern __host__ cudaError_t CUDARTAPI cudaGetDeviceProperties(struct cudaDeviceProp *prop, int device);
#if defined(__CUDART_API_VERSION_INTERNAL)
/* Declared only for __CUDART_API_VERSION_INTERNAL builds; ordinary includers see just the plain
   name above. */
extern __host__ cudaError_t CUDARTAPI cudaGetDeviceProperties_v2(struct cudaDeviceProp *prop, int device);
#endif
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaDeviceGetAttribute(int *value,
                                                                               enum cudaDeviceAttr attr, int device);
/* The default pool is fixed per device, while cudaDeviceSetMemPool replaces the current pool that
   cudaDeviceGetMemPool returns, so the two getters can differ. */
extern __host__ cudaError_t CUDARTAPI cudaDeviceGetDefaultMemPool(cudaMemPool_t *memPool, int device);
extern __host__ cudaError_t CUDARTAPI cudaDeviceSetMemPool(int device, cudaMemPool_t memPool);
extern __host__ cudaError_t CUDARTAPI cudaDeviceGetMemPool(cudaMemPool_t *memPool, int device);
/* srcDevice and dstDevice are ordered, so swapping them queries the reverse direction. */
extern __host__ cudaError_t CUDARTAPI cudaDeviceGetP2PAttribute(int *value, enum cudaDeviceP2PAttr attr,
                                                               int srcDevice, int dstDevice);
extern __host__ cudaError_t CUDARTAPI cudaChooseDevice(int *device, const struct cudaDeviceProp *prop);
extern __host__ cudaError_t CUDARTAPI cudaInitDevice(int device, unsigned int deviceFlags, unsigned int flags);
/* Sets the device used by later calls from the calling host thread; cudaGetDevice reads it back. */
extern __host__ cudaError_t CUDARTAPI cudaSetDevice(int device);
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaGetDevice(int *device);
extern __host__ cudaError_t CUDARTAPI cudaSetValidDevices(int *device_arr, int len);
extern __host__ cudaError_t CUDARTAPI cudaSetDeviceFlags(unsigned int flags);
extern __host__ cudaError_t CUDARTAPI cudaGetDeviceFlags(unsigned int *flags);

/* Peer access */
extern __host__ cudaError_t CUDARTAPI cudaDeviceCanAccessPeer(int *canAccessPeer, int device, int peerDevice);
/* Access is granted from the current device to peerDevice; cudaDeviceCanAccessPeer tells whether
   the pair supports it. */
extern __host__ cudaError_t CUDARTAPI cudaDeviceEnablePeerAccess(int peerDevice, unsigned int flags);
extern __host__ cudaError_t CUDARTAPI cudaDeviceDisablePeerAccess(int peerDevice);

/* Errors */
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaGetLastError(void);
/* Returns the same code as cudaGetLastError but leaves it in place, whereas cudaGetLastError also
   resets it to cudaSuccess. */
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaPeekAtLastError(void);
/* Both return a string owned by the runtime, which the caller must not free; the name gives the
   enumerator, the string a description. */
extern __host__ __cudart_builtin__ const char *CUDARTAPI cudaGetErrorName(cudaError_t error);
extern __host__ __cudart_builtin__ const char *CUDARTAPI cudaGetErrorString(cudaError_t error);

/* Versions */
extern __host__ cudaError_t CUDARTAPI cudaDriverGetVersion(int *driverVersion);
/* Versions are encoded as 1000 times major plus 10 times minor, so 12.4 reads as 12040. */
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaRuntimeGetVersion(int *runtimeVersion);

/* Profiler control */
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaProfilerInitialize(const char *configFile,
                                                                             const char *outputFile,
                                                                             cudaOutputMode_t outputMode);
/* Start and stop bracket the region a profiler collects. */
extern __host__ cudaError_t CUDARTAPI cudaProfilerStart(void);
extern __host__ cudaError_t CUDARTAPI cudaProfilerStop(void);

/*
 * Driver entry points. The status argument arrived in 12.0 with the _v2
 * export, which the plain name reaches from then on.
 */
#if defined(__CUDART_API_VERSION_INTERNAL) || __CUDART_API_VERSION < 12000
extern __host__ cudaError_t CUDARTAPI cudaGetDriverEntryPoint(const char *symbol, void **funcPtr,
                                                             unsigned long long flags);
#endif
#if defined(__CUDART_API_VERSION_INTERNAL)
/* Internal builds see both the three-argument plain name from the block above and this
   four-argument export. */
extern __host__ cudaError_t CUDARTAPI cudaGetDriverEntryPoint_v2(const char *symbol, void **funcPtr,
                                                                unsigned long long flags,
                                                                enum cudaDriverEntryPointQueryResult *driverStatus);
#elif __CUDART_API_VERSION >= 12000
/* For ordinary includers the plain name has one form picked by version: at __CUDART_API_VERSION
   11080 the three-argument form above, at 12000 or more this one, whose driverStatus may be
   omitted through __dv(NULL). */
extern __host__ cudaError_t CUDARTAPI cudaGetDriverEntryPoint(const char *symbol, void **funcPtr,
                                                             unsigned long long flags,
                                                             enum cudaDriverEntryPointQueryResult *driverStatus
                                                                 __dv(NULL));
#endif
/* cudaVersion asks for the symbol as defined at that version, with driverStatus likewise optional. */
extern __host__ cudaError_t CUDARTAPI cudaGetDriverEntryPointByVersion(
    const char *symbol, void **funcPtr, unsigned int cudaVersion, unsigned long long flags,
    enum cudaDriverEntryPointQueryResult *driverStatus __dv(NULL));

/* Logs */
extern __host__ cudaError_t CUDARTAPI cudaLogsRegisterCallback(cudaLogsCallback_t callbackFunc, void *userData,
                                                              cudaLogsCallbackHandle *callback_out);
/* Takes the handle written to callback_out by cudaLogsRegisterCallback. */
extern __host__ cudaError_t CUDARTAPI cudaLogsUnregisterCallback(cudaLogsCallbackHandle callback);
/* The iterator obtained here marks a position in the log that the dump calls then read from. */
extern __host__ cudaError_t CUDARTAPI cudaLogsCurrent(cudaLogIterator *iterator_out, unsigned int flags);
extern __host__ cudaError_t CUDARTAPI cudaLogsDumpToFile(cudaLogIterator *iterator, const char *pathToFile,
                                                        unsigned int flags);
/* size is passed by pointer so the call can read the buffer capacity and report a size back. */
extern __host__ cudaError_t CUDARTAPI cudaLogsDumpToMemory(cudaLogIterator *iterator, char *buffer, size_t *size,
                                                          unsigned int flags);

/* Execution contexts and device resources */
extern __host__ cudaError_t CUDARTAPI cudaDeviceGetDevResource(int device, cudaDevResource *resource,
                                                              cudaDevResourceType type);
/* Same query as cudaDeviceGetDevResource but for the resources behind one stream. */
extern __host__ cudaError_t CUDARTAPI cudaStreamGetDevResource(cudaStream_t hStream, cudaDevResource *resource,
                                                              cudaDevResourceType type);
/* Splits input into groups written to result, with nbGroups passed by pointer so the count can
   come back; what is left over goes to remaining. */
extern __host__ cudaError_t CUDARTAPI cudaDevSmResourceSplitByCount(cudaDevResource *result,
                                                                   unsigned int *nbGroups,
                                                                   const cudaDevResource *input,
                                                                   cudaDevResource *remaining,
                                                                   unsigned int useFlags, unsigned int minCount);
/* The context is built from a resource descriptor; cudaGreenCtxDestroy releases it. */
extern __host__ cudaError_t CUDARTAPI cudaGreenCtxCreate(cudaExecutionContext_t *phCtx, cudaDevResourceDesc_t desc,
                                                        int device, unsigned int flags);
extern __host__ cudaError_t CUDARTAPI cudaGreenCtxDestroy(cudaExecutionContext_t ctx);
extern __host__ cudaError_t CUDARTAPI cudaDeviceGetExecutionCtx(cudaExecutionContext_t *ctx, int device);
extern __host__ cudaError_t CUDARTAPI cudaExecutionCtxGetDevice(int *device, cudaExecutionContext_t ctx);
extern __host__ cudaError_t CUDARTAPI cudaExecutionCtxGetId(cudaExecutionContext_t ctx, unsigned long long *ctxId);
/* Creates a stream bound to ctx at the given priority, see the range from
   cudaDeviceGetStreamPriorityRange. */
extern __host__ cudaError_t CUDARTAPI cudaExecutionCtxStreamCreate(cudaStream_t *phStream,
                                                                  cudaExecutionContext_t ctx, unsigned int flags,
                                                                  int priority);

/* Legacy thread management: the per-device forms above replace these. */
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaThreadExit(void);
/* Each legacy call maps to the cudaDevice* call of the same suffix, such as cudaDeviceSynchronize. */
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaThreadSynchronize(void);
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaThreadSetLimit(enum cudaLimit limit, size_t value);
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaThreadGetLimit(size_t *pValue, enum cudaLimit limit);
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaThreadGetCacheConfig(enum cudaFuncCache *pCacheConfig);
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaThreadSetCacheConfig(enum cudaFuncCache cacheConfig);

#endif /* QUORVANE_CUDA_BITS_RUNTIME_API_DEVICE_H */
