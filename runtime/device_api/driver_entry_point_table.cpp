// The driver entry-point table: one row per driver name, found by a switch
// on the djb2 hash of the name and confirmed by comparing the name itself,
// so that a name that merely shares a row's hash finds nothing.
//
// A row lists the entry points it hands out as steps: from a CUDA version on,
// one entry point for callers on the legacy default stream and one for
// callers that ask for the per-thread default stream. Every entry point is
// referenced through a weak declaration of its exported name, so a function
// that the library does not define yet makes its row answer "not found"
// instead of breaking the link, and answers as soon as it is defined; a
// function of that name defined by another object is not handed out. The
// declarations carry no parameter types: this file only hands the addresses
// out and never calls them.
//
// Which rows exist, their minimum versions and their steps follow the
// published driver API; the names after the main list are newer exports that
// answer from the version that published them, capped at the version this
// runtime reports, so that cudaGetDriverEntryPoint finds them.
#include "device_api/driver_entry_point_table.h"

#include <link.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace {

using EntryPoint = void (*)();

/// One version step of a row.
struct Step {
  /// The first version it answers; unused steps are never reached.
  std::uint32_t from = std::numeric_limits<std::uint32_t>::max();
  EntryPoint legacyStream = nullptr;
  EntryPoint perThreadStream = nullptr;
};

struct Row {
  std::string_view name;
  std::uint32_t minimum;
  /// Ascending `from`; the first step starts at `minimum`.
  std::array<Step, 3> steps;
};

} // namespace

// X(kind, name, minimum, ...): the rule kinds are the macros ROW_<kind> and
// DECLARE_<kind> below.
#define QUORVANE_DRIVER_ENTRY_POINT_ROWS(X) \
  /* The entry point of the row's own name at every version. */ \
  X(OWN, cuArrayDestroy, 2000) \
  X(OWN, cuCtxAttach, 2000) \
  X(OWN, cuCtxDestroy, 2000) \
  X(OWN, cuCtxDetach, 2000) \
  X(OWN, cuCtxGetDevice, 2000) \
  X(OWN, cuCtxPopCurrent, 2000) \
  X(OWN, cuCtxPushCurrent, 2000) \
  X(OWN, cuCtxSynchronize, 2000) \
  X(OWN, cuDeviceComputeCapability, 2000) \
  X(OWN, cuDeviceGet, 2000) \
  X(OWN, cuDeviceGetAttribute, 2000) \
  X(OWN, cuDeviceGetCount, 2000) \
  X(OWN, cuDeviceGetName, 2000) \
  X(OWN, cuDeviceGetProperties, 2000) \
  X(OWN, cuEventCreate, 2000) \
  X(OWN, cuEventDestroy, 2000) \
  X(OWN, cuEventElapsedTime, 2000) \
  X(OWN, cuEventQuery, 2000) \
  X(OWN, cuEventSynchronize, 2000) \
  X(OWN, cuGLInit, 2000) \
  X(OWN, cuGLRegisterBufferObject, 2000) \
  X(OWN, cuGLUnmapBufferObject, 2000) \
  X(OWN, cuGLUnregisterBufferObject, 2000) \
  X(OWN, cuInit, 2000) \
  X(OWN, cuMemFreeHost, 2000) \
  X(OWN, cuModuleGetFunction, 2000) \
  X(OWN, cuModuleLoad, 2000) \
  X(OWN, cuModuleLoadData, 2000) \
  X(OWN, cuModuleUnload, 2000) \
  X(OWN, cuStreamCreate, 2000) \
  X(OWN, cuStreamDestroy, 2000) \
  X(OWN, cuTexRefCreate, 2000) \
  X(OWN, cuTexRefDestroy, 2000) \
  X(OWN, cuTexRefGetAddressMode, 2000) \
  X(OWN, cuTexRefGetArray, 2000) \
  X(OWN, cuTexRefGetFilterMode, 2000) \
  X(OWN, cuModuleLoadDataEx, 2010) \
  X(OWN, cuDriverGetVersion, 2020) \
  X(OWN, cuFuncGetAttribute, 2020) \
  X(OWN, cuMemHostAlloc, 2020) \
  X(OWN, cuGLSetBufferObjectMapFlags, 2030) \
  X(OWN, cuGLUnmapBufferObjectAsync, 2030) \
  X(OWN, cuMemHostGetFlags, 2030) \
  X(OWN, cuFuncSetCacheConfig, 3000) \
  X(OWN, cuGraphicsGLRegisterBuffer, 3000) \
  X(OWN, cuGraphicsGLRegisterImage, 3000) \
  X(OWN, cuGraphicsResourceSetMapFlags, 3000) \
  X(OWN, cuGraphicsSubResourceGetMappedArray, 3000) \
  X(OWN, cuGraphicsUnregisterResource, 3000) \
  X(OWN, cuCtxGetLimit, 3010) \
  X(OWN, cuCtxSetLimit, 3010) \
  X(OWN, cuCtxGetApiVersion, 3020) \
  X(OWN, cuCtxGetCacheConfig, 3020) \
  X(OWN, cuCtxSetCacheConfig, 3020) \
  X(OWN, cuCtxGetCurrent, 4000) \
  X(OWN, cuCtxSetCurrent, 4000) \
  X(OWN, cuDeviceCanAccessPeer, 4000) \
  X(OWN, cuMemHostRegister, 4000) \
  X(OWN, cuMemHostUnregister, 4000) \
  X(OWN, cuPointerGetAttribute, 4000) \
  X(OWN, cuProfilerInitialize, 4000) \
  X(OWN, cuProfilerStart, 4000) \
  X(OWN, cuProfilerStop, 4000) \
  X(OWN, cuDeviceGetByPCIBusId, 4010) \
  X(OWN, cuDeviceGetPCIBusId, 4010) \
  X(OWN, cuGLGetDevices, 4010) \
  X(OWN, cuIpcCloseMemHandle, 4010) \
  X(OWN, cuIpcGetEventHandle, 4010) \
  X(OWN, cuIpcGetMemHandle, 4010) \
  X(OWN, cuIpcOpenEventHandle, 4010) \
  X(OWN, cuIpcOpenMemHandle, 4010) \
  X(OWN, cuCtxGetSharedMemConfig, 4020) \
  X(OWN, cuCtxSetSharedMemConfig, 4020) \
  X(OWN, cuFuncSetSharedMemConfig, 4020) \
  X(OWN, cuMipmappedArrayCreate, 5000) \
  X(OWN, cuMipmappedArrayDestroy, 5000) \
  X(OWN, cuMipmappedArrayGetLevel, 5000) \
  X(OWN, cuTexObjectCreate, 5000) \
  X(OWN, cuTexObjectDestroy, 5000) \
  X(OWN, cuTexObjectGetResourceDesc, 5000) \
  X(OWN, cuTexObjectGetResourceViewDesc, 5000) \
  X(OWN, cuTexObjectGetTextureDesc, 5000) \
  X(OWN, cuCtxGetStreamPriorityRange, 5050) \
  X(OWN, cuLinkAddData, 5050) \
  X(OWN, cuLinkAddFile, 5050) \
  X(OWN, cuLinkComplete, 5050) \
  X(OWN, cuLinkCreate, 5050) \
  X(OWN, cuLinkDestroy, 5050) \
  X(OWN, cuStreamCreateWithPriority, 5050) \
  X(OWN, cuGetErrorName, 6000) \
  X(OWN, cuGetErrorString, 6000) \
  X(OWN, cuMemAllocManaged, 6000) \
  X(OWN, cuPointerSetAttribute, 6000) \
  X(OWN, cuOccupancyMaxActiveBlocksPerMultiprocessor, 6050) \
  X(OWN, cuOccupancyMaxPotentialBlockSize, 6050) \
  X(OWN, cuCtxGetFlags, 7000) \
  X(OWN, cuDevicePrimaryCtxGetState, 7000) \
  X(OWN, cuDevicePrimaryCtxReset, 7000) \
  X(OWN, cuDevicePrimaryCtxRetain, 7000) \
  X(OWN, cuDevicePrimaryCtxSetFlags, 7000) \
  X(OWN, cuOccupancyMaxActiveBlocksPerMultiprocessorWithFlags, 7000) \
  X(OWN, cuOccupancyMaxPotentialBlockSizeWithFlags, 7000) \
  X(OWN, cuPointerGetAttributes, 7000) \
  X(OWN, cuDeviceGetP2PAttribute, 8000) \
  X(OWN, cuFuncSetAttribute, 9000) \
  X(OWN, cuDeviceGetUuid, 9020) \
  X(OWN, cuDeviceGetLuid, 10000) \
  X(OWN, cuGraphAddChildGraphNode, 10000) \
  X(OWN, cuGraphAddDependencies, 10000) \
  X(OWN, cuGraphAddEmptyNode, 10000) \
  X(OWN, cuGraphAddHostNode, 10000) \
  X(OWN, cuGraphAddMemsetNode, 10000) \
  X(OWN, cuGraphChildGraphNodeGetGraph, 10000) \
  X(OWN, cuGraphClone, 10000) \
  X(OWN, cuGraphCreate, 10000) \
  X(OWN, cuGraphDestroy, 10000) \
  X(OWN, cuGraphDestroyNode, 10000) \
  X(OWN, cuGraphExecDestroy, 10000) \
  X(OWN, cuGraphGetEdges, 10000) \
  X(OWN, cuGraphGetNodes, 10000) \
  X(OWN, cuGraphGetRootNodes, 10000) \
  X(OWN, cuGraphHostNodeGetParams, 10000) \
  X(OWN, cuGraphHostNodeSetParams, 10000) \
  X(OWN, cuGraphInstantiate, 10000) \
  X(OWN, cuGraphMemsetNodeGetParams, 10000) \
  X(OWN, cuGraphMemsetNodeSetParams, 10000) \
  X(OWN, cuGraphNodeFindInClone, 10000) \
  X(OWN, cuGraphNodeGetDependentNodes, 10000) \
  X(OWN, cuGraphNodeGetType, 10000) \
  X(OWN, cuGraphRemoveDependencies, 10000) \
  X(OWN, cuThreadExchangeStreamCaptureMode, 10010) \
  X(OWN, cuGraphExecHostNodeSetParams, 10020) \
  X(OWN, cuGraphExecUpdate, 10020) \
  X(OWN, cuMemAddressFree, 10020) \
  X(OWN, cuMemAddressReserve, 10020) \
  X(OWN, cuMemCreate, 10020) \
  X(OWN, cuMemExportToShareableHandle, 10020) \
  X(OWN, cuMemGetAccess, 10020) \
  X(OWN, cuMemGetAllocationGranularity, 10020) \
  X(OWN, cuMemGetAllocationPropertiesFromHandle, 10020) \
  X(OWN, cuMemImportFromShareableHandle, 10020) \
  X(OWN, cuMemMap, 10020) \
  X(OWN, cuMemRelease, 10020) \
  X(OWN, cuMemSetAccess, 10020) \
  X(OWN, cuMemUnmap, 10020) \
  X(OWN, cuOccupancyAvailableDynamicSMemPerBlock, 10020) \
  X(OWN, cuCtxResetPersistingL2Cache, 11000) \
  X(OWN, cuGraphKernelNodeCopyAttributes, 11000) \
  X(OWN, cuGraphKernelNodeGetAttribute, 11000) \
  X(OWN, cuGraphKernelNodeSetAttribute, 11000) \
  X(OWN, cuMemRetainAllocationHandle, 11000) \
  X(OWN, cuGraphAddEventRecordNode, 11010) \
  X(OWN, cuGraphAddEventWaitNode, 11010) \
  X(OWN, cuGraphEventRecordNodeGetEvent, 11010) \
  X(OWN, cuGraphEventRecordNodeSetEvent, 11010) \
  X(OWN, cuGraphEventWaitNodeGetEvent, 11010) \
  X(OWN, cuGraphEventWaitNodeSetEvent, 11010) \
  X(OWN, cuGraphExecChildGraphNodeSetParams, 11010) \
  X(OWN, cuGraphExecEventRecordNodeSetEvent, 11010) \
  X(OWN, cuGraphExecEventWaitNodeSetEvent, 11010) \
  X(OWN, cuDeviceGetDefaultMemPool, 11020) \
  X(OWN, cuDeviceGetMemPool, 11020) \
  X(OWN, cuDeviceSetMemPool, 11020) \
  X(OWN, cuMemPoolCreate, 11020) \
  X(OWN, cuMemPoolDestroy, 11020) \
  X(OWN, cuMemPoolGetAccess, 11020) \
  X(OWN, cuMemPoolGetAttribute, 11020) \
  X(OWN, cuMemPoolSetAccess, 11020) \
  X(OWN, cuMemPoolSetAttribute, 11020) \
  X(OWN, cuMemPoolTrimTo, 11020) \
  X(OWN, cuGraphDebugDotPrint, 11030) \
  X(OWN, cuGraphReleaseUserObject, 11030) \
  X(OWN, cuGraphRetainUserObject, 11030) \
  X(OWN, cuUserObjectCreate, 11030) \
  X(OWN, cuUserObjectRelease, 11030) \
  X(OWN, cuUserObjectRetain, 11030) \
  X(OWN, cuCtxGetExecAffinity, 11040) \
  X(OWN, cuDeviceGetExecAffinitySupport, 11040) \
  X(OWN, cuGraphAddMemAllocNode, 11040) \
  X(OWN, cuGraphAddMemFreeNode, 11040) \
  X(OWN, cuGraphMemAllocNodeGetParams, 11040) \
  X(OWN, cuGraphMemFreeNodeGetParams, 11040) \
  X(OWN, cuGraphNodeGetEnabled, 11060) \
  X(OWN, cuGraphNodeSetEnabled, 11060) \
  X(OWN, cuModuleGetLoadingMode, 11070) \
  X(OWN, cuCtxGetId, 12000) \
  X(OWN, cuGraphExecGetFlags, 12000) \
  X(OWN, cuTensorMapEncodeIm2col, 12000) \
  X(OWN, cuTensorMapEncodeTiled, 12000) \
  X(OWN, cuTensorMapReplaceAddress, 12000) \
  X(OWN, cuCtxSetFlags, 12010) \
  X(OWN, cuMulticastAddDevice, 12010) \
  X(OWN, cuMulticastBindAddr, 12010) \
  X(OWN, cuMulticastBindMem, 12010) \
  X(OWN, cuMulticastCreate, 12010) \
  X(OWN, cuMulticastGetGranularity, 12010) \
  X(OWN, cuMulticastUnbind, 12010) \
  X(OWN, cuFuncGetName, 12030) \
  X(OWN, cuCtxFromGreenCtx, 12040) \
  X(OWN, cuCtxGetDevResource, 12040) \
  X(OWN, cuDevResourceGenerateDesc, 12040) \
  X(OWN, cuDevSmResourceSplitByCount, 12040) \
  X(OWN, cuDeviceGetDevResource, 12040) \
  X(OWN, cuFuncGetParamInfo, 12040) \
  X(OWN, cuFuncIsLoaded, 12040) \
  X(OWN, cuFuncLoad, 12040) \
  X(OWN, cuGreenCtxCreate, 12040) \
  X(OWN, cuGreenCtxDestroy, 12040) \
  X(OWN, cuGreenCtxGetDevResource, 12040) \
  X(OWN, cuGreenCtxRecordEvent, 12040) \
  X(OWN, cuGreenCtxWaitEvent, 12040) \
  X(OWN, cuStreamGetGreenCtx, 12040) \
  X(OWN, cuCtxRecordEvent, 12050) \
  X(OWN, cuCtxWaitEvent, 12050) \
  X(OWN, cuGreenCtxStreamCreate, 12050) \
  /* Names newer than the table's list: their own entry point from the version that published them, capped at the version this runtime reports. */ \
  X(OWN, cuGraphGetId, 12090) \
  X(OWN, cuGraphNodeGetLocalId, 12090) \
  X(OWN, cuGraphNodeGetToolsId, 12090) \
  X(OWN, cuGreenCtxGetId, 12090) \
  X(OWN, cuLogsCurrent, 12090) \
  X(OWN, cuLogsDumpToFile, 12090) \
  X(OWN, cuLogsDumpToMemory, 12090) \
  X(OWN, cuLogsRegisterCallback, 12090) \
  X(OWN, cuLogsUnregisterCallback, 12090) \
  X(OWN, cuMemGetDefaultMemPool, 12090) \
  X(OWN, cuMemSetMemPool, 12090) \
  X(OWN, cuStreamGetDevResource, 12090) \
  X(OWN, cuTensorMapEncodeIm2colWide, 12080) \
  /* Entry points that answer for another name. */ \
  X(SAME_AS, cuModuleLoadFatBinary, 2000, cuModuleLoadData) \
  X(OWN, cuGLCtxCreate, 2000) \
  X(OWN, cuFlushGPUDirectRDMAWrites, 11030) \
  /* The _v2 export from the minimum version on. */ \
  X(V2, cuGraphicsResourceGetMappedPointer, 3020) \
  X(V2, cuMemAlloc, 3020) \
  X(V2, cuMemAllocHost, 3020) \
  X(V2, cuMemAllocPitch, 3020) \
  X(V2, cuMemFree, 3020) \
  X(V2, cuMemGetAddressRange, 3020) \
  X(V2, cuMemHostGetDevicePointer, 3020) \
  X(V2, cuModuleGetGlobal, 3020) \
  X(V2, cuTexRefGetAddress, 3020) \
  /* The _v2 export, and its _v2_ptds form from 7000 with the per-thread flag. */ \
  X(V2_PER_THREAD, cuMemcpy2D, 3020) \
  X(V2_PER_THREAD, cuMemcpy2DAsync, 3020) \
  X(V2_PER_THREAD, cuMemcpy3D, 3020) \
  X(V2_PER_THREAD, cuMemcpy3DAsync, 3020) \
  X(V2_PER_THREAD, cuMemcpyDtoD, 3020) \
  X(V2_PER_THREAD, cuMemcpyDtoDAsync, 3020) \
  X(V2_PER_THREAD, cuMemcpyDtoH, 3020) \
  X(V2_PER_THREAD, cuMemcpyDtoHAsync, 3020) \
  X(V2_PER_THREAD, cuMemcpyHtoD, 3020) \
  X(V2_PER_THREAD, cuMemcpyHtoDAsync, 3020) \
  X(V2_PER_THREAD, cuMemsetD16, 3020) \
  X(V2_PER_THREAD, cuMemsetD2D16, 3020) \
  X(V2_PER_THREAD, cuMemsetD2D32, 3020) \
  X(V2_PER_THREAD, cuMemsetD2D8, 3020) \
  X(V2_PER_THREAD, cuMemsetD32, 3020) \
  X(V2_PER_THREAD, cuMemsetD8, 3020) \
  /* The unversioned export below a threshold, the _v2 export from it. */ \
  X(V2_FROM, cuArray3DCreate, 2000, 3020) \
  X(V2_FROM, cuArray3DGetDescriptor, 2000, 3020) \
  X(V2_FROM, cuArrayCreate, 2000, 3020) \
  X(V2_FROM, cuArrayGetDescriptor, 2000, 3020) \
  X(V2_FROM, cuDeviceTotalMem, 2000, 3020) \
  X(V2_FROM, cuMemGetInfo, 2000, 3020) \
  X(V2_FROM, cuGLMapBufferObject, 2000, 3020) \
  X(V2_FROM, cuDevicePrimaryCtxRelease, 7000, 11000) \
  X(V2_FROM, cuGetProcAddress, 11030, 12000) \
  X(V2_FROM, cuMemAdvise, 8000, 12020) \
  X(V2_FROM, cuGraphNodeGetDependencies, 10000, 12030) \
  /* The _ptds form from 7000 with the per-thread flag. */ \
  X(PER_THREAD_FROM_7000, cuEventRecord, 2000) \
  X(PER_THREAD_FROM_7000, cuGraphicsMapResources, 3000) \
  X(PER_THREAD_FROM_7000, cuGraphicsUnmapResources, 3000) \
  X(PER_THREAD_FROM_7000, cuLaunchKernel, 4000) \
  X(PER_THREAD_FROM_7000, cuMemcpy, 4000) \
  X(PER_THREAD_FROM_7000, cuMemcpyAsync, 4000) \
  X(PER_THREAD_FROM_7000, cuMemcpyPeer, 4000) \
  X(PER_THREAD_FROM_7000, cuMemcpyPeerAsync, 4000) \
  X(PER_THREAD_FROM_7000, cuMemsetD16Async, 3020) \
  X(PER_THREAD_FROM_7000, cuMemsetD2D16Async, 3020) \
  X(PER_THREAD_FROM_7000, cuMemsetD2D32Async, 3020) \
  X(PER_THREAD_FROM_7000, cuMemsetD2D8Async, 3020) \
  X(PER_THREAD_FROM_7000, cuMemsetD32Async, 3020) \
  X(PER_THREAD_FROM_7000, cuMemsetD8Async, 3020) \
  X(PER_THREAD_FROM_7000, cuStreamAddCallback, 5000) \
  X(PER_THREAD_FROM_7000, cuStreamGetFlags, 5050) \
  X(PER_THREAD_FROM_7000, cuStreamGetPriority, 5050) \
  X(PER_THREAD_FROM_7000, cuStreamQuery, 2000) \
  X(PER_THREAD_FROM_7000, cuStreamSynchronize, 2000) \
  X(PER_THREAD_FROM_7000, cuStreamWaitEvent, 3020) \
  /* Array copies: unversioned below 3020, _v2 from it, _v2_ptds with the per-thread flag from 7000. */ \
  X(ARRAY_COPY, cuMemcpyAtoA, 2000) \
  X(ARRAY_COPY, cuMemcpyAtoD, 2000) \
  X(ARRAY_COPY, cuMemcpyAtoH, 2000) \
  X(ARRAY_COPY, cuMemcpyAtoHAsync, 2000) \
  X(ARRAY_COPY, cuMemcpyDtoA, 2000) \
  X(ARRAY_COPY, cuMemcpyHtoA, 2000) \
  X(ARRAY_COPY, cuMemcpyHtoAAsync, 2000) \
  /* The _ptds form with the per-thread flag at every version. */ \
  X(PER_THREAD, cuEventRecordWithFlags, 11010) \
  X(PER_THREAD, cuGraphInstantiateWithParams, 12000) \
  X(PER_THREAD, cuGraphLaunch, 10000) \
  X(PER_THREAD, cuGraphUpload, 11010) \
  X(PER_THREAD, cuLaunchCooperativeKernel, 9000) \
  X(PER_THREAD, cuLaunchHostFunc, 10000) \
  X(PER_THREAD, cuLaunchKernelEx, 11060) \
  X(PER_THREAD, cuMemAllocAsync, 11020) \
  X(PER_THREAD, cuMemAllocFromPoolAsync, 11020) \
  X(PER_THREAD, cuMemFreeAsync, 11020) \
  X(PER_THREAD, cuStreamBeginCaptureToGraph, 12030) \
  X(PER_THREAD, cuStreamCopyAttributes, 11000) \
  X(PER_THREAD, cuStreamEndCapture, 10000) \
  X(PER_THREAD, cuStreamGetAttribute, 11000) \
  X(PER_THREAD, cuStreamGetId, 12000) \
  X(PER_THREAD, cuStreamIsCapturing, 10000) \
  X(PER_THREAD, cuStreamSetAttribute, 11000) \
  X(PER_THREAD, cuStreamWriteValue32, 8000) \
  X(PER_THREAD, cuMemPrefetchBatchAsync, 12090) \
  X(PER_THREAD, cuMemDiscardBatchAsync, 12090) \
  X(PER_THREAD, cuMemDiscardAndPrefetchBatchAsync, 12090) \
  X(PER_THREAD, cuStreamGetDevice, 12080) \
  /* Versions and per-thread forms together, and the context creation forms. */ \
  X(STEPS, cuMemcpy2DUnaligned, 3020, \
    AT(3020, cuMemcpy2D_v2, cuMemcpy2D_v2) AT(7000, cuMemcpy2D_v2, cuMemcpy2D_v2_ptds)) \
  X(STEPS, cuGLMapBufferObjectAsync, 2030, \
    AT(2030, cuGLMapBufferObjectAsync, cuGLMapBufferObjectAsync) \
    AT(7000, cuGLMapBufferObjectAsync, cuGLMapBufferObjectAsync_v2_ptds)) \
  X(STEPS, cuMemPrefetchAsync, 8000, \
    AT(8000, cuMemPrefetchAsync, cuMemPrefetchAsync_ptds) \
    AT(12020, cuMemPrefetchAsync_v2, cuMemPrefetchAsync_v2_ptds)) \
  X(STEPS, cuStreamBeginCapture, 10000, \
    AT(10000, cuStreamBeginCapture, cuStreamBeginCapture_ptds) \
    AT(10010, cuStreamBeginCapture_v2, cuStreamBeginCapture_v2_ptds)) \
  X(STEPS, cuStreamGetCaptureInfo, 10010, \
    AT(10010, cuStreamGetCaptureInfo, cuStreamGetCaptureInfo_ptds) \
    AT(11030, cuStreamGetCaptureInfo_v2, cuStreamGetCaptureInfo_v2_ptds) \
    AT(12030, cuStreamGetCaptureInfo_v3, cuStreamGetCaptureInfo_v3_ptds)) \
  X(STEPS, cuStreamGetCtx, 9020, \
    AT(9020, cuStreamGetCtx, cuStreamGetCtx_ptds) AT(12050, cuStreamGetCtx_v2, cuStreamGetCtx_v2_ptds)) \
  X(STEPS, cuStreamUpdateCaptureDependencies, 11030, \
    AT(11030, cuStreamUpdateCaptureDependencies, cuStreamUpdateCaptureDependencies_ptds) \
    AT(12030, cuStreamUpdateCaptureDependencies_v2, cuStreamUpdateCaptureDependencies_v2_ptds)) \
  /* The three-argument form, the one with affinity parameters from the version \
     that brought the affinity queries, the one with creation parameters. */ \
  X(STEPS, cuCtxCreate, 2000, \
    AT(2000, cuCtxCreate, cuCtxCreate) AT(11040, cuCtxCreate_v3, cuCtxCreate_v3) \
    AT(12050, cuCtxCreate_v4, cuCtxCreate_v4))

#define QUORVANE_WEAK(function) [[gnu::weak]] void function();
#define DECLARE_OWN(name, minimum) QUORVANE_WEAK(name)
#define DECLARE_SAME_AS(name, minimum, target) QUORVANE_WEAK(target)
#define DECLARE_V2(name, minimum) QUORVANE_WEAK(name##_v2)
#define DECLARE_V2_PER_THREAD(name, minimum) QUORVANE_WEAK(name##_v2) QUORVANE_WEAK(name##_v2_ptds)
#define DECLARE_V2_FROM(name, minimum, threshold) QUORVANE_WEAK(name) QUORVANE_WEAK(name##_v2)
#define DECLARE_PER_THREAD_FROM_7000(name, minimum) QUORVANE_WEAK(name) QUORVANE_WEAK(name##_ptds)
#define DECLARE_ARRAY_COPY(name, minimum) \
  QUORVANE_WEAK(name) QUORVANE_WEAK(name##_v2) QUORVANE_WEAK(name##_v2_ptds)
#define DECLARE_PER_THREAD(name, minimum) QUORVANE_WEAK(name) QUORVANE_WEAK(name##_ptds)
#define DECLARE_STEPS(name, minimum, ...) __VA_ARGS__
#define DECLARE_ROW(kind, name, ...) DECLARE_##kind(name, __VA_ARGS__)
#define AT(from, legacyStream, perThreadStream) QUORVANE_WEAK(legacyStream) QUORVANE_WEAK(perThreadStream)

extern "C" {
QUORVANE_DRIVER_ENTRY_POINT_ROWS(DECLARE_ROW)
}

#undef AT

namespace {

#define ONE(from, function) Step{from, &function, &function},
#define TWO(from, legacyStream, perThreadStream) Step{from, &legacyStream, &perThreadStream},
#define ROW_OWN(name, minimum) ONE(minimum, name)
#define ROW_SAME_AS(name, minimum, target) ONE(minimum, target)
#define ROW_V2(name, minimum) ONE(minimum, name##_v2)
#define ROW_V2_PER_THREAD(name, minimum) ONE(minimum, name##_v2) TWO(7000, name##_v2, name##_v2_ptds)
#define ROW_V2_FROM(name, minimum, threshold) ONE(minimum, name) ONE(threshold, name##_v2)
#define ROW_PER_THREAD_FROM_7000(name, minimum) ONE(minimum, name) TWO(7000, name, name##_ptds)
#define ROW_ARRAY_COPY(name, minimum) ONE(minimum, name) ONE(3020, name##_v2) TWO(7000, name##_v2, name##_v2_ptds)
#define ROW_PER_THREAD(name, minimum) TWO(minimum, name, name##_ptds)
#define ROW_STEPS(name, minimum, ...) __VA_ARGS__
#define AT(from, legacyStream, perThreadStream) TWO(from, legacyStream, perThreadStream)
#define ROW(kind, name, minimum, ...) Row{#name, minimum, {ROW_##kind(name, minimum __VA_OPT__(, ) __VA_ARGS__)}},

constinit const Row rows[] = {QUORVANE_DRIVER_ENTRY_POINT_ROWS(ROW)};

#define INDEX(kind, name, ...) name##Row,
enum RowIndex : std::uint16_t { QUORVANE_DRIVER_ENTRY_POINT_ROWS(INDEX) rowCount };

static_assert(rowCount == std::size(rows));
static_assert(rowCount == 324, "the published names plus the newer exports");

/// A row by the hash of its name. A switch lets the compiler build its
/// comparison tree over the constant keys and refuse two names of one hash.
const Row* rowOfHash(std::uint32_t hash) {
  switch (hash) {
#define CASE(kind, name, ...) \
  case veldo::cuda::djb2(#name): return &rows[name##Row];
    QUORVANE_DRIVER_ENTRY_POINT_ROWS(CASE)
  default: return nullptr;
  }
}

/// The addresses of this library's loaded segments. A weak reference to a
/// function the library does not define is bound by the dynamic linker to any
/// other object's function of that name (the application's, another
/// library's); such a function is not this library's to hand out.
struct OwnSegments {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;

  bool contain(EntryPoint entry) const {
    auto address = reinterpret_cast<std::uintptr_t>(entry);
    return address >= begin && address < end;
  }
};

int extendToObjectOf(dl_phdr_info* object, std::size_t, void* data) {
  auto* segments = static_cast<OwnSegments*>(data);
  auto marker = segments->begin;
  OwnSegments found{std::numeric_limits<std::uintptr_t>::max(), 0};
  bool containsMarker = false;
  for (int i = 0; i < object->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = object->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    std::uintptr_t begin = object->dlpi_addr + header.p_vaddr;
    std::uintptr_t end = begin + header.p_memsz;
    found.begin = std::min(found.begin, begin);
    found.end = std::max(found.end, end);
    containsMarker |= marker >= begin && marker < end;
  }
  if (!containsMarker) return 0;
  *segments = found;
  return 1;
}

const OwnSegments& ownSegments() {
  static const OwnSegments segments = [] {
    OwnSegments result{reinterpret_cast<std::uintptr_t>(&extendToObjectOf), 0};
    dl_iterate_phdr(&extendToObjectOf, &result);
    return result;
  }();
  return segments;
}

EntryPoint pick(const Row& row, std::uint32_t version, bool perThread) {
  const Step* chosen = &row.steps[0];
  for (const Step& step : row.steps)
    if (step.from <= version) chosen = &step;
  return perThread ? chosen->perThreadStream : chosen->legacyStream;
}

std::uint32_t find(const char* symbol, void** pfn, std::uint32_t version, std::uint64_t flags) {
  std::size_t length = std::strlen(symbol);
  if (length == 0) return veldo::cuda::driverEntryPointNotFound;
  std::string_view name(symbol, length);
  const Row* row = rowOfHash(veldo::cuda::djb2(name));
  if (!row || row->name != name) return veldo::cuda::driverEntryPointNotFound;
  if (version < row->minimum) return veldo::cuda::driverEntryPointVersionTooOld;
  EntryPoint entry = pick(*row, version, (flags & veldo::cuda::perThreadDefaultStreamFlag) != 0);
  // A function the library does not define.
  if (!entry || !ownSegments().contain(entry)) return veldo::cuda::driverEntryPointNotFound;
  *pfn = reinterpret_cast<void*>(entry);
  return veldo::cuda::driverEntryPointFound;
}

} // namespace

namespace veldo::cuda {

int lookupDriverEntryPoint(const char* symbol, void** pfn, std::uint32_t version, std::uint64_t flags,
                           std::uint32_t* status) {
  std::uint32_t result = find(symbol, pfn, version, flags);
  if (status) *status = result;
  return 0;
}

} // namespace veldo::cuda
