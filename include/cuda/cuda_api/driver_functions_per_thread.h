/* Driver API entry points bound to the calling thread's default stream.
 *
 * Every stream-taking entry point also exists as a variant that reads the
 * null stream as CU_STREAM_PER_THREAD. The variant carries the suffix _ptds
 * and, equally, _ptsz; both names are declared (cuMemcpyAsync's variant has
 * the first only). cuda.h maps the plain names to them when per-thread
 * default streams are requested. */
#ifndef QUORVANE_CUDA_BITS_DRIVER_FUNCTIONS_PER_THREAD_H
#define QUORVANE_CUDA_BITS_DRIVER_FUNCTIONS_PER_THREAD_H

/* Expands to two prototypes, name##_ptds and name##_ptsz, that share one parameter list. For
   example, QUORVANE_CU_PER_THREAD_API(cuMemcpy, (CUdeviceptr dst, CUdeviceptr src, size_t
   ByteCount)) declares cuMemcpy_ptds and cuMemcpy_ptsz with those three parameters. params needs
   its own parentheses so its commas stay inside one macro argument. name must be a single
   identifier for the pasting to work. The second prototype has no semicolon, so each use below
   supplies it. The header includes nothing itself, so CUresult, CUDAAPI and the CU types must be
   declared before it. */
#define QUORVANE_CU_PER_THREAD_API(name, params) \
  CUresult CUDAAPI name##_ptds params;           \
  CUresult CUDAAPI name##_ptsz params

#ifdef __cplusplus
extern "C" {
#endif

/* Copies and fills. */
QUORVANE_CU_PER_THREAD_API(cuMemcpy, (CUdeviceptr dst, CUdeviceptr src, size_t ByteCount));
/* Takes no stream handle yet still gets both variants, as do the other synchronous copies and
   fills here. Each pointer is paired with the context that owns it, because the two ends may
   belong to different contexts. */
QUORVANE_CU_PER_THREAD_API(cuMemcpyPeer, (CUdeviceptr dstDevice, CUcontext dstContext, CUdeviceptr srcDevice,
                                          CUcontext srcContext, size_t ByteCount));
/* The _v2 suffix is part of the pasted name, so this line declares cuMemcpyHtoD_v2_ptds and
   cuMemcpyHtoD_v2_ptsz. The parameter types show the direction: a host source pointer and a device
   destination address. */
QUORVANE_CU_PER_THREAD_API(cuMemcpyHtoD_v2, (CUdeviceptr dstDevice, const void *srcHost, size_t ByteCount));
/* This is the reverse direction. The host buffer is the destination, so it is a non-const void
   pointer. ByteCount counts bytes. */
QUORVANE_CU_PER_THREAD_API(cuMemcpyDtoH_v2, (void *dstHost, CUdeviceptr srcDevice, size_t ByteCount));
/* Both ends are device addresses. ByteCount=256 copies 256 bytes, whatever the element type. */
QUORVANE_CU_PER_THREAD_API(cuMemcpyDtoD_v2, (CUdeviceptr dstDevice, CUdeviceptr srcDevice, size_t ByteCount));
/* A CUarray is an opaque handle rather than an address, so the position inside it is given as the
   separate byte offset dstOffset. */
QUORVANE_CU_PER_THREAD_API(cuMemcpyDtoA_v2, (CUarray dstArray, size_t dstOffset, CUdeviceptr srcDevice,
                                             size_t ByteCount));
/* The array is now the source, so the offset moves to the source side. */
QUORVANE_CU_PER_THREAD_API(cuMemcpyAtoD_v2, (CUdeviceptr dstDevice, CUarray srcArray, size_t srcOffset,
                                             size_t ByteCount));
/* The host pointer is const because it is only read; the array side again needs an offset. */
QUORVANE_CU_PER_THREAD_API(cuMemcpyHtoA_v2, (CUarray dstArray, size_t dstOffset, const void *srcHost,
                                             size_t ByteCount));
/* The host buffer is written, so it is a plain void pointer; srcOffset locates the start inside
   the array. */
QUORVANE_CU_PER_THREAD_API(cuMemcpyAtoH_v2, (void *dstHost, CUarray srcArray, size_t srcOffset, size_t ByteCount));
/* Each array carries its own offset, and one ByteCount covers both sides. */
QUORVANE_CU_PER_THREAD_API(cuMemcpyAtoA_v2, (CUarray dstArray, size_t dstOffset, CUarray srcArray,
                                             size_t srcOffset, size_t ByteCount));
/* The whole copy shape, including endpoints, pitches and extents, comes from the struct. The const
   pointer shows the call only reads it. */
QUORVANE_CU_PER_THREAD_API(cuMemcpy2D_v2, (const CUDA_MEMCPY2D *pCopy));
/* Takes the same CUDA_MEMCPY2D as cuMemcpy2D_v2, so one filled struct can be handed to either
   entry point. */
QUORVANE_CU_PER_THREAD_API(cuMemcpy2DUnaligned_v2, (const CUDA_MEMCPY2D *pCopy));
QUORVANE_CU_PER_THREAD_API(cuMemcpy3D_v2, (const CUDA_MEMCPY3D *pCopy));
/* The peer form takes its own descriptor type, CUDA_MEMCPY3D_PEER, rather than separate context
   arguments. */
QUORVANE_CU_PER_THREAD_API(cuMemcpy3DPeer, (const CUDA_MEMCPY3D_PEER *pCopy));
/* Exported under _ptds only. */
CUresult CUDAAPI cuMemcpyAsync_ptds(CUdeviceptr dst, CUdeviceptr src, size_t ByteCount, CUstream hStream);
/* Same argument order as cuMemcpyPeer with hStream appended. A null hStream is read as the
   per-thread stream here. */
QUORVANE_CU_PER_THREAD_API(cuMemcpyPeerAsync, (CUdeviceptr dstDevice, CUcontext dstContext, CUdeviceptr srcDevice,
                                               CUcontext srcContext, size_t ByteCount, CUstream hStream));
/* The call queues the copy on hStream, so srcHost must stay valid and unchanged until the stream
   reaches it. */
QUORVANE_CU_PER_THREAD_API(cuMemcpyHtoDAsync_v2, (CUdeviceptr dstDevice, const void *srcHost, size_t ByteCount,
                                                  CUstream hStream));
/* dstHost holds the result only once hStream has run the copy, for example after
   cuStreamSynchronize on the same stream. */
QUORVANE_CU_PER_THREAD_API(cuMemcpyDtoHAsync_v2, (void *dstHost, CUdeviceptr srcDevice, size_t ByteCount,
                                                  CUstream hStream));
QUORVANE_CU_PER_THREAD_API(cuMemcpyDtoDAsync_v2, (CUdeviceptr dstDevice, CUdeviceptr srcDevice, size_t ByteCount,
                                                  CUstream hStream));
QUORVANE_CU_PER_THREAD_API(cuMemcpyHtoAAsync_v2, (CUarray dstArray, size_t dstOffset, const void *srcHost,
                                                  size_t ByteCount, CUstream hStream));
QUORVANE_CU_PER_THREAD_API(cuMemcpyAtoHAsync_v2, (void *dstHost, CUarray srcArray, size_t srcOffset,
                                                  size_t ByteCount, CUstream hStream));
/* The descriptor is the same CUDA_MEMCPY2D the synchronous form takes; only hStream is added. */
QUORVANE_CU_PER_THREAD_API(cuMemcpy2DAsync_v2, (const CUDA_MEMCPY2D *pCopy, CUstream hStream));
QUORVANE_CU_PER_THREAD_API(cuMemcpy3DAsync_v2, (const CUDA_MEMCPY3D *pCopy, CUstream hStream));
QUORVANE_CU_PER_THREAD_API(cuMemcpy3DPeerAsync, (const CUDA_MEMCPY3D_PEER *pCopy, CUstream hStream));
/* N counts elements rather than bytes. With one-byte elements, N=64 sets 64 bytes to uc. */
QUORVANE_CU_PER_THREAD_API(cuMemsetD8_v2, (CUdeviceptr dstDevice, unsigned char uc, size_t N));
/* N=64 here writes 64 sixteen-bit values, which is 128 bytes. */
QUORVANE_CU_PER_THREAD_API(cuMemsetD16_v2, (CUdeviceptr dstDevice, unsigned short us, size_t N));
/* N=64 writes the 32-bit pattern ui 64 times, which is 256 bytes. */
QUORVANE_CU_PER_THREAD_API(cuMemsetD32_v2, (CUdeviceptr dstDevice, unsigned int ui, size_t N));
/* Width counts elements per row and dstPitch counts bytes between row starts. Width=100, Height=4,
   dstPitch=128 sets 100 bytes in each of 4 rows and leaves the other 28 bytes of each row as they
   were. */
QUORVANE_CU_PER_THREAD_API(cuMemsetD2D8_v2, (CUdeviceptr dstDevice, size_t dstPitch, unsigned char uc,
                                             size_t Width, size_t Height));
/* With 16-bit elements, Width=100 spans 200 bytes per row. Any dstPitch under 200 would make
   consecutive rows overlap. */
QUORVANE_CU_PER_THREAD_API(cuMemsetD2D16_v2, (CUdeviceptr dstDevice, size_t dstPitch, unsigned short us,
                                              size_t Width, size_t Height));
/* With 32-bit elements, Width=100 spans 400 bytes, so rows are at least 400 bytes apart. */
QUORVANE_CU_PER_THREAD_API(cuMemsetD2D32_v2, (CUdeviceptr dstDevice, size_t dstPitch, unsigned int ui,
                                              size_t Width, size_t Height));
/* Counts N the same way as cuMemsetD8_v2 but queues the fill on hStream. */
QUORVANE_CU_PER_THREAD_API(cuMemsetD8Async, (CUdeviceptr dstDevice, unsigned char uc, size_t N, CUstream hStream));
QUORVANE_CU_PER_THREAD_API(cuMemsetD16Async, (CUdeviceptr dstDevice, unsigned short us, size_t N,
                                              CUstream hStream));
QUORVANE_CU_PER_THREAD_API(cuMemsetD32Async, (CUdeviceptr dstDevice, unsigned int ui, size_t N, CUstream hStream));
QUORVANE_CU_PER_THREAD_API(cuMemsetD2D8Async, (CUdeviceptr dstDevice, size_t dstPitch, unsigned char uc,
                                               size_t Width, size_t Height, CUstream hStream));
QUORVANE_CU_PER_THREAD_API(cuMemsetD2D16Async, (CUdeviceptr dstDevice, size_t dstPitch, unsigned short us,
                                                size_t Width, size_t Height, CUstream hStream));
QUORVANE_CU_PER_THREAD_API(cuMemsetD2D32Async, (CUdeviceptr dstDevice, size_t dstPitch, unsigned int ui,
                                                size_t Width, size_t Height, CUstream hStream));

/* Stream-ordered memory. */
QUORVANE_CU_PER_THREAD_API(cuMemAllocAsync, (CUdeviceptr *dptr, size_t bytesize, CUstream hStream));
/* Same as cuMemAllocAsync except the memory comes from the given pool. */
QUORVANE_CU_PER_THREAD_API(cuMemAllocFromPoolAsync, (CUdeviceptr *dptr, size_t bytesize, CUmemoryPool pool,
                                                     CUstream hStream));
/* The free is ordered in hStream, so work queued before it in that stream may still use dptr. */
QUORVANE_CU_PER_THREAD_API(cuMemFreeAsync, (CUdeviceptr dptr, CUstream hStream));
/* The target is given as a CUdevice. */
QUORVANE_CU_PER_THREAD_API(cuMemPrefetchAsync, (CUdeviceptr devPtr, size_t count, CUdevice dstDevice,
                                                CUstream hStream));
/* Replaces the CUdevice target with a CUmemLocation and adds flags. */
QUORVANE_CU_PER_THREAD_API(cuMemPrefetchAsync_v2, (CUdeviceptr devPtr, size_t count, CUmemLocation location,
                                                   unsigned int flags, CUstream hStream));
/* dptrs and sizes are parallel arrays of count entries. prefetchLocs and prefetchLocIdxs are each
   paired with numPrefetchLocs. */
QUORVANE_CU_PER_THREAD_API(cuMemPrefetchBatchAsync, (CUdeviceptr *dptrs, size_t *sizes, size_t count,
                                                     CUmemLocation *prefetchLocs, size_t *prefetchLocIdxs,
                                                     size_t numPrefetchLocs, unsigned long long flags,
                                                     CUstream hStream));
/* Uses the same parallel dptrs and sizes arrays as the prefetch batch, with no target location. */
QUORVANE_CU_PER_THREAD_API(cuMemDiscardBatchAsync, (CUdeviceptr *dptrs, size_t *sizes, size_t count,
                                                    unsigned long long flags, CUstream hStream));
/* Takes the discard batch's range arrays plus the prefetch batch's location arrays in one call. */
QUORVANE_CU_PER_THREAD_API(cuMemDiscardAndPrefetchBatchAsync, (CUdeviceptr *dptrs, size_t *sizes, size_t count,
                                                               CUmemLocation *prefetchLocs, size_t *prefetchLocIdxs,
                                                               size_t numPrefetchLocs, unsigned long long flags,
                                                               CUstream hStream));

/* Streams and events. */
QUORVANE_CU_PER_THREAD_API(cuStreamGetPriority, (CUstream hStream, int *priority));
/* Pure queries get variants too, because a null hStream must name a stream before the device,
   flags, id or context can be read from it. */
QUORVANE_CU_PER_THREAD_API(cuStreamGetDevice, (CUstream hStream, CUdevice *device));
QUORVANE_CU_PER_THREAD_API(cuStreamGetFlags, (CUstream hStream, unsigned int *flags));
QUORVANE_CU_PER_THREAD_API(cuStreamGetId, (CUstream hStream, unsigned long long *streamId));
QUORVANE_CU_PER_THREAD_API(cuStreamGetCtx, (CUstream hStream, CUcontext *pctx));
/* Adds a green-context output beside the plain context. */
QUORVANE_CU_PER_THREAD_API(cuStreamGetCtx_v2, (CUstream hStream, CUcontext *pCtx, CUgreenCtx *pGreenCtx));
/* Work queued on hStream after this call waits for the work captured by hEvent's last record. */
QUORVANE_CU_PER_THREAD_API(cuStreamWaitEvent, (CUstream hStream, CUevent hEvent, unsigned int Flags));
QUORVANE_CU_PER_THREAD_API(cuStreamAddCallback, (CUstream hStream, CUstreamCallback callback, void *userData,
                                                 unsigned int flags));
/* Does not block: it only reports whether hStream's queued work has finished. cuStreamSynchronize
   on the next line blocks until it has. */
QUORVANE_CU_PER_THREAD_API(cuStreamQuery, (CUstream hStream));
QUORVANE_CU_PER_THREAD_API(cuStreamSynchronize, (CUstream hStream));
/* The destination stream comes first, as in the copy calls above. */
QUORVANE_CU_PER_THREAD_API(cuStreamCopyAttributes, (CUstream dst, CUstream src));
QUORVANE_CU_PER_THREAD_API(cuStreamGetAttribute, (CUstream hStream, CUstreamAttrID attr,
                                                  CUstreamAttrValue *value_out));
QUORVANE_CU_PER_THREAD_API(cuStreamSetAttribute, (CUstream hStream, CUstreamAttrID attr,
                                                  const CUstreamAttrValue *value));
/* Records hEvent at the current end of hStream, so a null stream records on the per-thread stream. */
QUORVANE_CU_PER_THREAD_API(cuEventRecord, (CUevent hEvent, CUstream hStream));
QUORVANE_CU_PER_THREAD_API(cuEventRecordWithFlags, (CUevent hEvent, CUstream hStream, unsigned int flags));
QUORVANE_CU_PER_THREAD_API(cuStreamWriteValue32_v2, (CUstream stream, CUdeviceptr addr, cuuint32_t value,
                                                     unsigned int flags));

/* Stream capture. */
QUORVANE_CU_PER_THREAD_API(cuStreamBeginCapture_v2, (CUstream hStream, CUstreamCaptureMode mode));
/* Captures into the existing graph hGraph. New work hangs off the numDependencies given nodes,
   with dependencyData holding edge data for them. */
QUORVANE_CU_PER_THREAD_API(cuStreamBeginCaptureToGraph, (CUstream hStream, CUgraph hGraph,
                                                         const CUgraphNode *dependencies,
                                                         const CUgraphEdgeData *dependencyData,
                                                         size_t numDependencies, CUstreamCaptureMode mode));
/* The graph built since capture began on hStream is written to phGraph. */
QUORVANE_CU_PER_THREAD_API(cuStreamEndCapture, (CUstream hStream, CUgraph *phGraph));
QUORVANE_CU_PER_THREAD_API(cuStreamIsCapturing, (CUstream hStream, CUstreamCaptureStatus *captureStatus));
QUORVANE_CU_PER_THREAD_API(cuStreamGetCaptureInfo_v2, (CUstream hStream, CUstreamCaptureStatus *captureStatus_out,
                                                       cuuint64_t *id_out, CUgraph *graph_out,
                                                       const CUgraphNode **dependencies_out,
                                                       size_t *numDependencies_out));
/* Same as the _v2 form with edgeData_out added, which returns edge data for the dependencies. */
QUORVANE_CU_PER_THREAD_API(cuStreamGetCaptureInfo_v3, (CUstream hStream, CUstreamCaptureStatus *captureStatus_out,
                                                       cuuint64_t *id_out, CUgraph *graph_out,
                                                       const CUgraphNode **dependencies_out,
                                                       const CUgraphEdgeData **edgeData_out,
                                                       size_t *numDependencies_out));
QUORVANE_CU_PER_THREAD_API(cuStreamUpdateCaptureDependencies, (CUstream hStream, CUgraphNode *dependencies,
                                                               size_t numDependencies, unsigned int flags));
/* Adds per-dependency edge data to the _v2 form's arguments. */
QUORVANE_CU_PER_THREAD_API(cuStreamUpdateCaptureDependencies_v2, (CUstream hStream, CUgraphNode *dependencies,
                                                                  const CUgraphEdgeData *dependencyData,
                                                                  size_t numDependencies, unsigned int flags));

/* Launches and graphs. */
QUORVANE_CU_PER_THREAD_API(cuLaunchKernel, (CUfunction f, unsigned int gridDimX, unsigned int gridDimY,
                                            unsigned int gridDimZ, unsigned int blockDimX, unsigned int blockDimY,
                                            unsigned int blockDimZ, unsigned int sharedMemBytes, CUstream hStream,
                                            void **kernelParams, void **extra));
/* Has no stream parameter of its own: the stream, grid and block sizes all come from config. */
QUORVANE_CU_PER_THREAD_API(cuLaunchKernelEx, (const CUlaunchConfig *config, CUfunction f, void **kernelParams,
                                              void **extra));
/* Unlike cuLaunchKernel it has no extra argument, so kernel arguments can only be passed through
   kernelParams. */
QUORVANE_CU_PER_THREAD_API(cuLaunchCooperativeKernel, (CUfunction f, unsigned int gridDimX, unsigned int gridDimY,
                                                       unsigned int gridDimZ, unsigned int blockDimX,
                                                       unsigned int blockDimY, unsigned int blockDimZ,
                                                       unsigned int sharedMemBytes, CUstream hStream,
                                                       void **kernelParams));
QUORVANE_CU_PER_THREAD_API(cuLaunchHostFunc, (CUstream hStream, CUhostFn fn, void *userData));
/* Has no stream argument, so only the contents of instantiateParams can bring a stream into this
   call. */
QUORVANE_CU_PER_THREAD_API(cuGraphInstantiateWithParams, (CUgraphExec *phGraphExec, CUgraph hGraph,
                                                          CUDA_GRAPH_INSTANTIATE_PARAMS *instantiateParams));
QUORVANE_CU_PER_THREAD_API(cuGraphUpload, (CUgraphExec hGraphExec, CUstream hStream));
/* Launches the instantiated graph into hStream. cuGraphUpload on the line above takes the same
   pair. */
QUORVANE_CU_PER_THREAD_API(cuGraphLaunch, (CUgraphExec hGraphExec, CUstream hStream));
/* Maps count entries of resources as one operation ordered in hStream. */
QUORVANE_CU_PER_THREAD_API(cuGraphicsMapResources, (unsigned int count, CUgraphicsResource *resources,
                                                    CUstream hStream));
QUORVANE_CU_PER_THREAD_API(cuGraphicsUnmapResources, (unsigned int count, CUgraphicsResource *resources,
                                                      CUstream hStream));

#ifdef __cplusplus
}
#endif

#endif /* QUORVANE_CUDA_BITS_DRIVER_FUNCTIONS_PER_THREAD_H */
