/*
 * Opaque handle types of the runtime API. The struct tags are the ones the
 * driver API uses for the same objects, so a handle passes between the two
 * APIs without a cast. The tags are only declared here, never defined.
 */
#ifndef QUORVANE_CUDA_BITS_RUNTIME_HANDLES_H
#define QUORVANE_CUDA_BITS_RUNTIME_HANDLES_H

/* Both API headers carry this definition; whichever comes first wins. */
#ifndef CU_UUID_HAS_BEEN_DEFINED
#define CU_UUID_HAS_BEEN_DEFINED
struct CUuuid_st {
    char bytes[16];
};
#endif

typedef struct CUuuid_st cudaUUID_t;

typedef struct CUstream_st *cudaStream_t;
typedef struct CUevent_st *cudaEvent_t;
typedef struct cudaGraphicsResource *cudaGraphicsResource_t;
typedef struct CUexternalMemory_st *cudaExternalMemory_t;
typedef struct CUexternalSemaphore_st *cudaExternalSemaphore_t;
typedef struct CUgraph_st *cudaGraph_t;
typedef struct CUgraphNode_st *cudaGraphNode_t;
typedef struct CUgraphExec_st *cudaGraphExec_t;
typedef struct CUuserObject_st *cudaUserObject_t;
typedef struct CUfunc_st *cudaFunction_t;
typedef struct CUkern_st *cudaKernel_t;
typedef struct CUlib_st *cudaLibrary_t;
typedef struct CUmemPoolHandle_st *cudaMemPool_t;
typedef struct CUgraphDeviceUpdatableNode_st *cudaGraphDeviceNode_t;
typedef struct cudaAsyncCallbackEntry *cudaAsyncCallbackHandle_t;
typedef struct CUlogsCallbackEntry_st *cudaLogsCallbackHandle;
typedef struct CUdevResourceDesc_st *cudaDevResourceDesc_t;
typedef struct cudaExecutionContext_st *cudaExecutionContext_t;

/* CUDA arrays keep runtime-only tags, as in the published runtime API. */
typedef struct cudaArray *cudaArray_t;
typedef const struct cudaArray *cudaArray_const_t;
typedef struct cudaMipmappedArray *cudaMipmappedArray_t;
typedef const struct cudaMipmappedArray *cudaMipmappedArray_const_t;

/* Conditional-node handles are plain 64-bit values, not pointers. */
typedef unsigned long long cudaGraphConditionalHandle;

/* The log iterator is a 32-bit position in the runtime's error log. */
typedef unsigned int cudaLogIterator;

/* The implicit streams are reserved handle values, not objects. */
#define cudaStreamLegacy ((cudaStream_t)0x1)
#define cudaStreamPerThread ((cudaStream_t)0x2)

#endif /* QUORVANE_CUDA_BITS_RUNTIME_HANDLES_H */
