/* Driver API entry points exported under their original, unversioned names.
 *
 * Applications never reach these through cuda.h: the public names are mapped
 * to the current (_v2, ...) entry points. They are declared only for the
 * code that defines or looks up the exported symbols, which includes cuda.h
 * with QUORVANE_DRIVER_API_INTERNAL defined (and so without the mapping). */
#ifndef QUORVANE_CUDA_BITS_DRIVER_FUNCTIONS_LEGACY_H
#define QUORVANE_CUDA_BITS_DRIVER_FUNCTIONS_LEGACY_H

/* Copy description of the 32-bit interface. */
typedef struct CUDA_MEMCPY2D_v1_st {
  /* A copy starts srcY rows and srcXInBytes bytes into the source; with srcPitch 512, srcY 3 and
     srcXInBytes 16 it starts 3 * 512 + 16 = 1552 bytes in. */
  unsigned int srcXInBytes;
  unsigned int srcY;
  /* srcMemoryType selects which one of srcHost, srcDevice or srcArray the copy reads from. */
  CUmemorytype srcMemoryType;
  const void *srcHost;
  /* Uses the 32-bit CUdeviceptr_v1 type, where CUDA_MEMCPY2D uses CUdeviceptr. */
  CUdeviceptr_v1 srcDevice;
  CUarray srcArray;
  /* Bytes from the start of one source row to the next, which may be more than WidthInBytes. */
  unsigned int srcPitch;

  /* The destination uses the same row and byte offset rule as the source, measured with dstPitch. */
  unsigned int dstXInBytes;
  unsigned int dstY;
  /* dstMemoryType selects which one of dstHost, dstDevice or dstArray is written. */
  CUmemorytype dstMemoryType;
  void *dstHost;
  CUdeviceptr_v1 dstDevice;
  CUarray dstArray;
  unsigned int dstPitch;

  /* Each of the Height rows copies WidthInBytes bytes, so the total is WidthInBytes * Height;
     every extent here is an unsigned int, which caps it at 4294967295. */
  unsigned int WidthInBytes;
  unsigned int Height;
} CUDA_MEMCPY2D_v1;

#ifdef __cplusplus
extern "C" {
#endif

/* 32-bit device pointers and sizes. */
CUresult CUDAAPI cuMemGetInfo(unsigned int *free, unsigned int *total);
/* Total device memory as an unsigned int, which cannot show more than 4294967295 bytes. */
CUresult CUDAAPI cuDeviceTotalMem(unsigned int *bytes, CUdevice dev);
/* bytesize is an unsigned int, so a request of 5 GiB (5368709120 bytes) cannot be stated here;
   cuMemAlloc_v2 takes a size_t. */
CUresult CUDAAPI cuMemAlloc(CUdeviceptr_v1 *dptr, unsigned int bytesize);
/* The row stride chosen for the allocation is written to *pPitch as an unsigned int. */
CUresult CUDAAPI cuMemAllocPitch(CUdeviceptr_v1 *dptr, unsigned int *pPitch, unsigned int WidthInBytes,
                                 unsigned int Height, unsigned int ElementSizeBytes);
CUresult CUDAAPI cuMemAllocHost(void **pp, unsigned int bytesize);
CUresult CUDAAPI cuMemFree(CUdeviceptr_v1 dptr);
/* Base and size of the allocation that contains dptr, both reported in 32-bit types. */
CUresult CUDAAPI cuMemGetAddressRange(CUdeviceptr_v1 *pbase, unsigned int *psize, CUdeviceptr_v1 dptr);
CUresult CUDAAPI cuMemHostGetDevicePointer(CUdeviceptr_v1 *pdptr, void *p, unsigned int Flags);
CUresult CUDAAPI cuModuleGetGlobal(CUdeviceptr_v1 *dptr, unsigned int *bytes, CUmodule hmod, const char *name);
CUresult CUDAAPI cuTexRefGetAddress(CUdeviceptr_v1 *pdptr, CUtexref hTexRef);
CUresult CUDAAPI cuGraphicsResourceGetMappedPointer(CUdeviceptr_v1 *pDevPtr, unsigned int *pSize,
                                                    CUgraphicsResource resource);
/* Byte counts in this group are unsigned int, unlike the size_t counts of the _v2 copies. */
CUresult CUDAAPI cuMemcpyHtoD(CUdeviceptr_v1 dstDevice, const void *srcHost, unsigned int ByteCount);
CUresult CUDAAPI cuMemcpyDtoH(void *dstHost, CUdeviceptr_v1 srcDevice, unsigned int ByteCount);
CUresult CUDAAPI cuMemcpyDtoD(CUdeviceptr_v1 dstDevice, CUdeviceptr_v1 srcDevice, unsigned int ByteCount);
/* dstOffset is a byte offset into the destination array. */
CUresult CUDAAPI cuMemcpyDtoA(CUarray dstArray, unsigned int dstOffset, CUdeviceptr_v1 srcDevice,
                              unsigned int ByteCount);
CUresult CUDAAPI cuMemcpyAtoD(CUdeviceptr_v1 dstDevice, CUarray srcArray, unsigned int srcOffset,
                              unsigned int ByteCount);
CUresult CUDAAPI cuMemcpyHtoA(CUarray dstArray, unsigned int dstOffset, const void *srcHost, unsigned int ByteCount);
CUresult CUDAAPI cuMemcpyAtoH(void *dstHost, CUarray srcArray, unsigned int srcOffset, unsigned int ByteCount);
CUresult CUDAAPI cuMemcpyAtoA(CUarray dstArray, unsigned int dstOffset, CUarray srcArray, unsigned int srcOffset,
                              unsigned int ByteCount);
/* The Async forms take the same arguments plus the stream the copy is ordered on. */
CUresult CUDAAPI cuMemcpyHtoAAsync(CUarray dstArray, unsigned int dstOffset, const void *srcHost,
                                   unsigned int ByteCount, CUstream hStream);
CUresult CUDAAPI cuMemcpyAtoHAsync(void *dstHost, CUarray srcArray, unsigned int srcOffset, unsigned int ByteCount,
                                   CUstream hStream);
CUresult CUDAAPI cuMemcpyHtoDAsync(CUdeviceptr_v1 dstDevice, const void *srcHost, unsigned int ByteCount,
                                   CUstream hStream);
CUresult CUDAAPI cuMemcpyDtoHAsync(void *dstHost, CUdeviceptr_v1 srcDevice, unsigned int ByteCount,
                                   CUstream hStream);
CUresult CUDAAPI cuMemcpyDtoDAsync(CUdeviceptr_v1 dstDevice, CUdeviceptr_v1 srcDevice, unsigned int ByteCount,
                                   CUstream hStream);
/* Takes the 32-bit CUDA_MEMCPY2D_v1 defined above and not CUDA_MEMCPY2D. */
CUresult CUDAAPI cuMemcpy2D(const CUDA_MEMCPY2D_v1 *pCopy);
CUresult CUDAAPI cuMemcpy2DUnaligned(const CUDA_MEMCPY2D_v1 *pCopy);
CUresult CUDAAPI cuMemcpy2DAsync(const CUDA_MEMCPY2D_v1 *pCopy, CUstream hStream);
/* N counts elements of the value's size. */
CUresult CUDAAPI cuMemsetD8(CUdeviceptr_v1 dstDevice, unsigned char uc, unsigned int N);
CUresult CUDAAPI cuMemsetD16(CUdeviceptr_v1 dstDevice, unsigned short us, unsigned int N);
/* Each element is 4 bytes, so N = 100 sets 400 bytes. */
CUresult CUDAAPI cuMemsetD32(CUdeviceptr_v1 dstDevice, unsigned int ui, unsigned int N);
/* dstPitch is in bytes, while Width counts elements of the value's size in each of the Height
   rows. */
CUresult CUDAAPI cuMemsetD2D8(CUdeviceptr_v1 dstDevice, unsigned int dstPitch, unsigned char uc, unsigned int Width,
                              unsigned int Height);
CUresult CUDAAPI cuMemsetD2D16(CUdeviceptr_v1 dstDevice, unsigned int dstPitch, unsigned short us,
                               unsigned int Width, unsigned int Height);
CUresult CUDAAPI cuMemsetD2D32(CUdeviceptr_v1 dstDevice, unsigned int dstPitch, unsigned int ui, unsigned int Width,
                               unsigned int Height);

/* Arrays described with 32-bit extents. */
CUresult CUDAAPI cuArrayCreate(CUarray *pHandle, const CUDA_ARRAY_DESCRIPTOR_v1 *pAllocateArray);
/* Uses the _v1 descriptor types in place of the descriptors of the _v2 calls. */
CUresult CUDAAPI cuArrayGetDescriptor(CUDA_ARRAY_DESCRIPTOR_v1 *pArrayDescriptor, CUarray hArray);
CUresult CUDAAPI cuArray3DCreate(CUarray *pHandle, const CUDA_ARRAY3D_DESCRIPTOR_v1 *pAllocateArray);
CUresult CUDAAPI cuArray3DGetDescriptor(CUDA_ARRAY3D_DESCRIPTOR_v1 *pArrayDescriptor, CUarray hArray);

/* Unversioned names of entry points whose parameters did not change. */
CUresult CUDAAPI cuCtxCreate(CUcontext *pctx, unsigned int flags, CUdevice dev);
CUresult CUDAAPI cuCtxDestroy(CUcontext ctx);
CUresult CUDAAPI cuCtxPushCurrent(CUcontext ctx);
CUresult CUDAAPI cuCtxPopCurrent(CUcontext *pctx);
CUresult CUDAAPI cuDevicePrimaryCtxRelease(CUdevice dev);
CUresult CUDAAPI cuDevicePrimaryCtxSetFlags(CUdevice dev, unsigned int flags);
CUresult CUDAAPI cuDevicePrimaryCtxReset(CUdevice dev);
CUresult CUDAAPI cuStreamDestroy(CUstream hStream);
CUresult CUDAAPI cuEventDestroy(CUevent hEvent);
CUresult CUDAAPI cuMemHostRegister(void *p, size_t bytesize, unsigned int Flags);
/* Unlike the 32-bit group above, this takes the full-width CUdeviceptr. */
CUresult CUDAAPI cuIpcOpenMemHandle(CUdeviceptr *pdptr, CUipcMemHandle handle, unsigned int Flags);
CUresult CUDAAPI cuGraphicsResourceSetMapFlags(CUgraphicsResource resource, unsigned int flags);
CUresult CUDAAPI cuLinkCreate(unsigned int numOptions, CUjit_option *options, void **optionValues,
                              CUlinkState *stateOut);
CUresult CUDAAPI cuLinkAddData(CUlinkState state, CUjitInputType type, void *data, size_t size, const char *name,
                               unsigned int numOptions, CUjit_option *options, void **optionValues);
CUresult CUDAAPI cuLinkAddFile(CUlinkState state, CUjitInputType type, const char *path, unsigned int numOptions,
                               CUjit_option *options, void **optionValues);
CUresult CUDAAPI cuStreamWriteValue32(CUstream stream, CUdeviceptr addr, cuuint32_t value, unsigned int flags);
/* Declared a second time through QUORVANE_CU_PER_THREAD_API with the same parameter list. */
QUORVANE_CU_PER_THREAD_API(cuStreamWriteValue32, (CUstream stream, CUdeviceptr addr, cuuint32_t value,
                                                  unsigned int flags));

/* Unversioned names whose parameters changed. */
CUresult CUDAAPI cuGetProcAddress(const char *symbol, void **pfn, int cudaVersion, cuuint64_t flags);
/* Takes only the stream, with no capture mode argument. */
CUresult CUDAAPI cuStreamBeginCapture(CUstream hStream);
QUORVANE_CU_PER_THREAD_API(cuStreamBeginCapture, (CUstream hStream));
/* The capture status and capture id are written through the two out pointers. */
CUresult CUDAAPI cuStreamGetCaptureInfo(CUstream hStream, CUstreamCaptureStatus *captureStatus, cuuint64_t *id);
QUORVANE_CU_PER_THREAD_API(cuStreamGetCaptureInfo, (CUstream hStream, CUstreamCaptureStatus *captureStatus,
                                                    cuuint64_t *id));
/* The unversioned instantiate takes the flags of cuGraphInstantiateWithFlags. */
CUresult CUDAAPI cuGraphInstantiate(CUgraphExec *phGraphExec, CUgraph hGraph, unsigned long long flags);
/* Reports the failing node and the result through two separate out pointers, where
   cuGraphExecUpdate_v2 uses one CUgraphExecUpdateResultInfo. */
CUresult CUDAAPI cuGraphExecUpdate(CUgraphExec hGraphExec, CUgraph hGraph, CUgraphNode *hErrorNode_out,
                                   CUgraphExecUpdateResult *updateResult_out);

#ifdef __cplusplus
}
#endif

#endif /* QUORVANE_CUDA_BITS_DRIVER_FUNCTIONS_LEGACY_H */
