/*
 * Runtime entry points: streams, stream capture, events and interprocess
 * handles. Included by cuda_runtime_api.h inside its extern "C" block.
 */
#ifndef QUORVANE_CUDA_BITS_RUNTIME_API_STREAM_H
#define QUORVANE_CUDA_BITS_RUNTIME_API_STREAM_H

/* Streams */
extern __host__ cudaError_t CUDARTAPI cudaStreamCreate(cudaStream_t *pStream);
/* Like cudaStreamCreate above, this creator and cudaStreamCreateWithPriority are not renamed by
   runtime_api_names.h. They keep their plain link names even with
   CUDA_API_PER_THREAD_DEFAULT_STREAM, and the new handle is written through pStream. */
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaStreamCreateWithFlags(cudaStream_t *pStream,
                                                                                  unsigned int flags);
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaStreamCreateWithPriority(cudaStream_t *pStream,
                                                                                     unsigned int flags,
                                                                                     int priority);
/* These four queries, and the attribute calls below, are mapped to their _ptsz exports by
   runtime_api_names.h when per-thread default streams are on. In that mode a null hStream is
   resolved per calling thread. */
extern __host__ cudaError_t CUDARTAPI cudaStreamGetPriority(cudaStream_t hStream, int *priority);
extern __host__ cudaError_t CUDARTAPI cudaStreamGetFlags(cudaStream_t hStream, unsigned int *flags);
extern __host__ cudaError_t CUDARTAPI cudaStreamGetId(cudaStream_t hStream, unsigned long long *streamId);
extern __host__ cudaError_t CUDARTAPI cudaStreamGetDevice(cudaStream_t hStream, int *device);
/* Takes no stream argument and has no _ptsz mapping in runtime_api_names.h. */
extern __host__ cudaError_t CUDARTAPI cudaCtxResetPersistingL2Cache(void);
/* The destination stream comes first, then the source. */
extern __host__ cudaError_t CUDARTAPI cudaStreamCopyAttributes(cudaStream_t dst, cudaStream_t src);
/* Streams reuse the launch-attribute ID and value types. Get writes through value_out; Set only
   reads through the const value pointer. */
extern __host__ cudaError_t CUDARTAPI cudaStreamGetAttribute(cudaStream_t hStream, cudaLaunchAttributeID attr,
                                                            cudaLaunchAttributeValue *value_out);
extern __host__ cudaError_t CUDARTAPI cudaStreamSetAttribute(cudaStream_t hStream, cudaLaunchAttributeID attr,
                                                            const cudaLaunchAttributeValue *value);
/* Not remapped in per-thread mode, so it always links to the plain export. */
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaStreamDestroy(cudaStream_t stream);
/* Mapped to cudaStreamWaitEvent_ptsz in per-thread mode, which changes what a null stream means
   here. */
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event,
                                                                            unsigned int flags __dv(0));
extern __host__ cudaError_t CUDARTAPI cudaStreamAddCallback(cudaStream_t stream, cudaStreamCallback_t callback,
                                                           void *userData, unsigned int flags);
/* Synchronize waits for the stream's work to finish. Query only reports its state, returning
   cudaErrorNotReady while work is pending. */
extern __host__ cudaError_t CUDARTAPI cudaStreamSynchronize(cudaStream_t stream);
extern __host__ cudaError_t CUDARTAPI cudaStreamQuery(cudaStream_t stream);
/* One of the few stream calls whose trailing length and flags carry __dv markers. Its flags marker
   names a cudaMemAttach value rather than a plain number. */
extern __host__ cudaError_t CUDARTAPI cudaStreamAttachMemAsync(cudaStream_t stream, void *devPtr,
                                                              size_t length __dv(0),
                                                              unsigned int flags __dv(cudaMemAttachSingle));
extern __host__ cudaError_t CUDARTAPI cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void *userData);

/* Stream capture. The capture mode argument arrived with the _v2 exports. */
#if defined(__CUDART_API_VERSION_INTERNAL)
extern __host__ cudaError_t CUDARTAPI cudaStreamBeginCapture(cudaStream_t stream);
/* Internal builds see no renaming, so the old one-argument form and the _v2 form with a capture
   mode are both declared under their own link names. */
extern __host__ cudaError_t CUDARTAPI cudaStreamBeginCapture_v2(cudaStream_t stream,
                                                               enum cudaStreamCaptureMode mode);
/* The original form reports only the status and the capture id. The _v2 form below adds the
   capturing graph and its current dependency nodes with their count. */
extern __host__ cudaError_t CUDARTAPI cudaStreamGetCaptureInfo(cudaStream_t stream,
                                                              enum cudaStreamCaptureStatus *captureStatus_out,
                                                              unsigned long long *id_out);
extern __host__ cudaError_t CUDARTAPI cudaStreamGetCaptureInfo_v2(
    cudaStream_t stream, enum cudaStreamCaptureStatus *captureStatus_out, unsigned long long *id_out,
    cudaGraph_t *graph_out, const cudaGraphNode_t **dependencies_out, size_t *numDependencies_out);
#else
/* For client code, runtime_api_names.h turns this name into cudaStreamBeginCapture_v2, or
   cudaStreamBeginCapture_v2_ptsz in per-thread mode. This line therefore declares the same entry
   point as the internal _v2 line, and both parameter lists must stay identical. */
extern __host__ cudaError_t CUDARTAPI cudaStreamBeginCapture(cudaStream_t stream, enum cudaStreamCaptureMode mode);
/* This expands to cudaStreamGetCaptureInfo_v2 (or its _ptsz form) in the same way, so its six
   parameters must match the internal _v2 declaration. Only the outputs after captureStatus_out
   carry __dv markers. */
extern __host__ cudaError_t CUDARTAPI cudaStreamGetCaptureInfo(
    cudaStream_t stream, enum cudaStreamCaptureStatus *captureStatus_out, unsigned long long *id_out __dv(0),
    cudaGraph_t *graph_out __dv(0), const cudaGraphNode_t **dependencies_out __dv(0),
    size_t *numDependencies_out __dv(0));
#endif
/* Capture goes into a caller-supplied graph instead of a new one. numDependencies counts the
   entries of the dependencies list, with dependencyData passed alongside it. */
extern __host__ cudaError_t CUDARTAPI cudaStreamBeginCaptureToGraph(cudaStream_t stream, cudaGraph_t graph,
                                                                   const cudaGraphNode_t *dependencies,
                                                                   const cudaGraphEdgeData *dependencyData,
                                                                   size_t numDependencies,
                                                                   enum cudaStreamCaptureMode mode);
/* The mode is both input and output: the thread's new capture mode is read from *mode, and the
   previous one is written back there. */
extern __host__ cudaError_t CUDARTAPI cudaThreadExchangeStreamCaptureMode(enum cudaStreamCaptureMode *mode);
/* Ends capture on the stream and writes the captured graph through pGraph. */
extern __host__ cudaError_t CUDARTAPI cudaStreamEndCapture(cudaStream_t stream, cudaGraph_t *pGraph);
extern __host__ cudaError_t CUDARTAPI cudaStreamIsCapturing(cudaStream_t stream,
                                                           enum cudaStreamCaptureStatus *pCaptureStatus);
/* The _v3 form inserts edgeData_out between dependencies_out and numDependencies_out. It keeps its
   own name unless per-thread mode maps it to _ptsz. */
extern __host__ cudaError_t CUDARTAPI cudaStreamGetCaptureInfo_v3(
    cudaStream_t stream, enum cudaStreamCaptureStatus *captureStatus_out, unsigned long long *id_out __dv(0),
    cudaGraph_t *graph_out __dv(0), const cudaGraphNode_t **dependencies_out __dv(0),
    const cudaGraphEdgeData **edgeData_out __dv(0), size_t *numDependencies_out __dv(0));
extern __host__ cudaError_t CUDARTAPI cudaStreamUpdateCaptureDependencies(cudaStream_t stream,
                                                                         cudaGraphNode_t *dependencies,
                                                                         size_t numDependencies,
                                                                         unsigned int flags __dv(0));
/* The _v2 form differs only by the dependencyData argument placed after dependencies. */
extern __host__ cudaError_t CUDARTAPI cudaStreamUpdateCaptureDependencies_v2(
    cudaStream_t stream, cudaGraphNode_t *dependencies, const cudaGraphEdgeData *dependencyData,
    size_t numDependencies, unsigned int flags __dv(0));

/* Events */
extern __host__ cudaError_t CUDARTAPI cudaEventCreate(cudaEvent_t *event);
/* Among the event calls, only cudaEventRecord and cudaEventRecordWithFlags are remapped in
   per-thread mode. Create, query, synchronize, destroy and elapsed-time link to plain names. */
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaEventCreateWithFlags(cudaEvent_t *event,
                                                                                 unsigned int flags);
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaEventRecord(cudaEvent_t event,
                                                                        cudaStream_t stream __dv(0));
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaEventRecordWithFlags(cudaEvent_t event,
                                                                                 cudaStream_t stream __dv(0),
                                                                                 unsigned int flags __dv(0));
/* Like cudaStreamQuery, this returns cudaErrorNotReady while the recorded work is still pending. */
extern __host__ cudaError_t CUDARTAPI cudaEventQuery(cudaEvent_t event);
extern __host__ cudaError_t CUDARTAPI cudaEventSynchronize(cudaEvent_t event);
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaEventDestroy(cudaEvent_t event);
/* The time from start to end is written to *ms in milliseconds. Both events must have been
   recorded, and start is the earlier one. */
extern __host__ cudaError_t CUDARTAPI cudaEventElapsedTime(float *ms, cudaEvent_t start, cudaEvent_t end);

/* Interprocess handles */
extern __host__ cudaError_t CUDARTAPI cudaIpcGetEventHandle(cudaIpcEventHandle_t *handle, cudaEvent_t event);
/* Handles are plain values: Get writes one through a pointer, and Open takes it by value after it
   has been passed to another process. */
extern __host__ cudaError_t CUDARTAPI cudaIpcOpenEventHandle(cudaEvent_t *event, cudaIpcEventHandle_t handle);
extern __host__ cudaError_t CUDARTAPI cudaIpcGetMemHandle(cudaIpcMemHandle_t *handle, void *devPtr);
/* Opening writes a device pointer to *devPtr. That same pointer is what cudaIpcCloseMemHandle
   takes to release the mapping. */
extern __host__ cudaError_t CUDARTAPI cudaIpcOpenMemHandle(void **devPtr, cudaIpcMemHandle_t handle,
                                                          unsigned int flags);
extern __host__ cudaError_t CUDARTAPI cudaIpcCloseMemHandle(void *devPtr);

#endif /* QUORVANE_CUDA_BITS_RUNTIME_API_STREAM_H */
