/* Maps the application-facing driver API names to the exported entry points:
 * the current version of each entry point, and, when per-thread default
 * streams are requested, the per-thread variant of every entry point that
 * takes a stream. Included by cuda.h after every prototype, so prototypes
 * always name the exported symbols themselves. */
#ifndef QUORVANE_CUDA_BITS_DRIVER_API_NAMES_H
#define QUORVANE_CUDA_BITS_DRIVER_API_NAMES_H

#if defined(CUDA_API_PER_THREAD_DEFAULT_STREAM) && !defined(__CUDA_API_PER_THREAD_DEFAULT_STREAM)
#  define __CUDA_API_PER_THREAD_DEFAULT_STREAM
#endif

/* Synchronous calls take _ptds, stream-ordered ones _ptsz. */
#ifdef __CUDA_API_PER_THREAD_DEFAULT_STREAM
#  define __API_PTDS(name) name##_ptds
/* In per-thread mode the suffix is pasted onto the argument, so __API_PTSZ(cuMemcpyHtoDAsync_v2)
   becomes cuMemcpyHtoDAsync_v2_ptsz. */
#  define __API_PTSZ(name) name##_ptsz
#else
/* Otherwise both macros return their argument unchanged, leaving only a version suffix already
   written into it. */
#  define __API_PTDS(name) name
#  define __API_PTSZ(name) name
#endif

/* Devices and contexts. */
#define cuDeviceTotalMem cuDeviceTotalMem_v2
/* These mappings hold in both modes. driver_functions_device.h declares both cuDeviceGetUuid and
   cuDeviceGetUuid_v2; because this header follows the prototypes, the unsuffixed prototype still
   names its own symbol while later calls reach the _v2 one. */
#define cuDeviceGetUuid cuDeviceGetUuid_v2
#define cuCtxCreate cuCtxCreate_v2
#define cuCtxDestroy cuCtxDestroy_v2
#define cuCtxPopCurrent cuCtxPopCurrent_v2
#define cuCtxPushCurrent cuCtxPushCurrent_v2
#define cuDevicePrimaryCtxRelease cuDevicePrimaryCtxRelease_v2
#define cuDevicePrimaryCtxReset cuDevicePrimaryCtxReset_v2
#define cuDevicePrimaryCtxSetFlags cuDevicePrimaryCtxSetFlags_v2
#define cuGetProcAddress cuGetProcAddress_v2

/* Modules and linking. */
#define cuModuleGetGlobal cuModuleGetGlobal_v2
#define cuLinkCreate cuLinkCreate_v2
#define cuLinkAddData cuLinkAddData_v2
#define cuLinkAddFile cuLinkAddFile_v2

/* Memory. */
#define cuMemGetInfo cuMemGetInfo_v2
#define cuMemAlloc cuMemAlloc_v2
#define cuMemAllocPitch cuMemAllocPitch_v2
#define cuMemFree cuMemFree_v2
#define cuMemGetAddressRange cuMemGetAddressRange_v2
#define cuMemAllocHost cuMemAllocHost_v2
#define cuMemHostGetDevicePointer cuMemHostGetDevicePointer_v2
#define cuMemHostRegister cuMemHostRegister_v2
#define cuIpcOpenMemHandle cuIpcOpenMemHandle_v2
#define cuArrayCreate cuArrayCreate_v2
#define cuArrayGetDescriptor cuArrayGetDescriptor_v2
#define cuArray3DCreate cuArray3DCreate_v2
#define cuArray3DGetDescriptor cuArray3DGetDescriptor_v2

/* The version suffix is part of the argument and the per-thread suffix goes after it: cuMemcpyHtoD
   becomes cuMemcpyHtoD_v2 normally and cuMemcpyHtoD_v2_ptds in per-thread mode. */
#define cuMemcpyHtoD __API_PTDS(cuMemcpyHtoD_v2)
#define cuMemcpyDtoH __API_PTDS(cuMemcpyDtoH_v2)
#define cuMemcpyDtoD __API_PTDS(cuMemcpyDtoD_v2)
#define cuMemcpyDtoA __API_PTDS(cuMemcpyDtoA_v2)
#define cuMemcpyAtoD __API_PTDS(cuMemcpyAtoD_v2)
#define cuMemcpyHtoA __API_PTDS(cuMemcpyHtoA_v2)
#define cuMemcpyAtoH __API_PTDS(cuMemcpyAtoH_v2)
#define cuMemcpyAtoA __API_PTDS(cuMemcpyAtoA_v2)
#define cuMemcpy2D __API_PTDS(cuMemcpy2D_v2)
#define cuMemcpy2DUnaligned __API_PTDS(cuMemcpy2DUnaligned_v2)
#define cuMemcpy3D __API_PTDS(cuMemcpy3D_v2)
#define cuMemcpyHtoAAsync __API_PTSZ(cuMemcpyHtoAAsync_v2)
#define cuMemcpyAtoHAsync __API_PTSZ(cuMemcpyAtoHAsync_v2)
#define cuMemcpyHtoDAsync __API_PTSZ(cuMemcpyHtoDAsync_v2)
#define cuMemcpyDtoHAsync __API_PTSZ(cuMemcpyDtoHAsync_v2)
#define cuMemcpyDtoDAsync __API_PTSZ(cuMemcpyDtoDAsync_v2)
#define cuMemcpy2DAsync __API_PTSZ(cuMemcpy2DAsync_v2)
#define cuMemcpy3DAsync __API_PTSZ(cuMemcpy3DAsync_v2)
/* These memsets are the synchronous forms and take _ptds; their Async counterparts are remapped
   only in per-thread mode, further down. */
#define cuMemsetD8 __API_PTDS(cuMemsetD8_v2)
#define cuMemsetD16 __API_PTDS(cuMemsetD16_v2)
#define cuMemsetD32 __API_PTDS(cuMemsetD32_v2)
#define cuMemsetD2D8 __API_PTDS(cuMemsetD2D8_v2)
#define cuMemsetD2D16 __API_PTDS(cuMemsetD2D16_v2)
#define cuMemsetD2D32 __API_PTDS(cuMemsetD2D32_v2)

/* Textures and graphics resources. */
#define cuTexRefGetAddress cuTexRefGetAddress_v2
#define cuGraphicsResourceGetMappedPointer cuGraphicsResourceGetMappedPointer_v2
#define cuGraphicsResourceSetMapFlags cuGraphicsResourceSetMapFlags_v2

/* Streams, events and capture. */
#define cuStreamDestroy cuStreamDestroy_v2
#define cuEventDestroy cuEventDestroy_v2
/* Capture and stream value writes are stream-ordered, so they take _ptsz on top of the _v2 suffix. */
#define cuStreamBeginCapture __API_PTSZ(cuStreamBeginCapture_v2)
#define cuStreamGetCaptureInfo __API_PTSZ(cuStreamGetCaptureInfo_v2)
#define cuStreamWriteValue32 __API_PTSZ(cuStreamWriteValue32_v2)

/* Graphs. */
#define cuGraphInstantiate cuGraphInstantiateWithFlags
#define cuGraphExecUpdate cuGraphExecUpdate_v2

/* Names whose only other form is the per-thread one. */
#ifdef __CUDA_API_PER_THREAD_DEFAULT_STREAM
#  define cuMemcpy __API_PTDS(cuMemcpy)
#  define cuMemcpyPeer __API_PTDS(cuMemcpyPeer)
#  define cuMemcpy3DPeer __API_PTDS(cuMemcpy3DPeer)
/* The per-thread form of cuMemcpyAsync is exported under _ptds only. */
#  define cuMemcpyAsync __API_PTDS(cuMemcpyAsync)
#  define cuMemcpyPeerAsync __API_PTSZ(cuMemcpyPeerAsync)
#  define cuMemcpy3DPeerAsync __API_PTSZ(cuMemcpy3DPeerAsync)
#  define cuMemsetD8Async __API_PTSZ(cuMemsetD8Async)
#  define cuMemsetD16Async __API_PTSZ(cuMemsetD16Async)
#  define cuMemsetD32Async __API_PTSZ(cuMemsetD32Async)
#  define cuMemsetD2D8Async __API_PTSZ(cuMemsetD2D8Async)
#  define cuMemsetD2D16Async __API_PTSZ(cuMemsetD2D16Async)
#  define cuMemsetD2D32Async __API_PTSZ(cuMemsetD2D32Async)
#  define cuMemAllocAsync __API_PTSZ(cuMemAllocAsync)
#  define cuMemAllocFromPoolAsync __API_PTSZ(cuMemAllocFromPoolAsync)
#  define cuMemFreeAsync __API_PTSZ(cuMemFreeAsync)
#  define cuMemPrefetchAsync __API_PTSZ(cuMemPrefetchAsync)
/* A macro is not expanded again inside its own expansion, so cuMemPrefetchAsync_v2 becomes
   cuMemPrefetchAsync_v2_ptsz; plain cuMemPrefetchAsync becomes cuMemPrefetchAsync_ptsz, not a _v2
   form. */
#  define cuMemPrefetchAsync_v2 __API_PTSZ(cuMemPrefetchAsync_v2)
#  define cuMemPrefetchBatchAsync __API_PTSZ(cuMemPrefetchBatchAsync)
#  define cuMemDiscardBatchAsync __API_PTSZ(cuMemDiscardBatchAsync)
#  define cuMemDiscardAndPrefetchBatchAsync __API_PTSZ(cuMemDiscardAndPrefetchBatchAsync)
#  define cuStreamGetPriority __API_PTSZ(cuStreamGetPriority)
#  define cuStreamGetDevice __API_PTSZ(cuStreamGetDevice)
#  define cuStreamGetFlags __API_PTSZ(cuStreamGetFlags)
#  define cuStreamGetId __API_PTSZ(cuStreamGetId)
#  define cuStreamGetCtx __API_PTSZ(cuStreamGetCtx)
/* As with the prefetch pair, cuStreamGetCtx and cuStreamGetCtx_v2 each get their own per-thread
   symbol. */
#  define cuStreamGetCtx_v2 __API_PTSZ(cuStreamGetCtx_v2)
#  define cuStreamWaitEvent __API_PTSZ(cuStreamWaitEvent)
#  define cuStreamAddCallback __API_PTSZ(cuStreamAddCallback)
#  define cuStreamQuery __API_PTSZ(cuStreamQuery)
#  define cuStreamSynchronize __API_PTSZ(cuStreamSynchronize)
#  define cuStreamCopyAttributes __API_PTSZ(cuStreamCopyAttributes)
#  define cuStreamGetAttribute __API_PTSZ(cuStreamGetAttribute)
#  define cuStreamSetAttribute __API_PTSZ(cuStreamSetAttribute)
#  define cuStreamBeginCaptureToGraph __API_PTSZ(cuStreamBeginCaptureToGraph)
#  define cuStreamEndCapture __API_PTSZ(cuStreamEndCapture)
#  define cuStreamIsCapturing __API_PTSZ(cuStreamIsCapturing)
/* Only the explicit _v3 name is remapped here; a call written as cuStreamGetCaptureInfo still goes
   to cuStreamGetCaptureInfo_v2, with _ptsz in per-thread mode. */
#  define cuStreamGetCaptureInfo_v3 __API_PTSZ(cuStreamGetCaptureInfo_v3)
#  define cuStreamUpdateCaptureDependencies __API_PTSZ(cuStreamUpdateCaptureDependencies)
#  define cuStreamUpdateCaptureDependencies_v2 __API_PTSZ(cuStreamUpdateCaptureDependencies_v2)
#  define cuEventRecord __API_PTSZ(cuEventRecord)
#  define cuEventRecordWithFlags __API_PTSZ(cuEventRecordWithFlags)
/* Kernel and host-function launches are enqueued on a stream and take _ptsz. */
#  define cuLaunchKernel __API_PTSZ(cuLaunchKernel)
#  define cuLaunchKernelEx __API_PTSZ(cuLaunchKernelEx)
#  define cuLaunchCooperativeKernel __API_PTSZ(cuLaunchCooperativeKernel)
#  define cuLaunchHostFunc __API_PTSZ(cuLaunchHostFunc)
#  define cuGraphInstantiateWithParams __API_PTSZ(cuGraphInstantiateWithParams)
#  define cuGraphUpload __API_PTSZ(cuGraphUpload)
/* Graph uploads and launches take _ptsz like the other stream-ordered calls, while plain
   cuGraphInstantiate keeps its fixed mapping above. */
#  define cuGraphLaunch __API_PTSZ(cuGraphLaunch)
#  define cuGraphicsMapResources __API_PTSZ(cuGraphicsMapResources)
#  define cuGraphicsUnmapResources __API_PTSZ(cuGraphicsUnmapResources)
#endif

#endif /* QUORVANE_CUDA_BITS_DRIVER_API_NAMES_H */
