/* Driver API entry points: virtual memory management, memory pools and
 * stream-ordered allocation, multicast objects. */
#ifndef QUORVANE_CUDA_BITS_DRIVER_FUNCTIONS_VMM_H
#define QUORVANE_CUDA_BITS_DRIVER_FUNCTIONS_VMM_H

#ifdef __cplusplus
extern "C" {
#endif

/* Address reservations and physical allocations. */
CUresult CUDAAPI cuMemAddressReserve(CUdeviceptr *ptr, size_t size, size_t alignment, CUdeviceptr addr,
                                     unsigned long long flags);
/* Releases a range obtained from cuMemAddressReserve. ptr and size describe that range. */
CUresult CUDAAPI cuMemAddressFree(CUdeviceptr ptr, size_t size);
/* Creates a physical allocation and returns a handle to it; the handle has no address until
   cuMemMap maps it into a reserved range. */
CUresult CUDAAPI cuMemCreate(CUmemGenericAllocationHandle *handle, size_t size, const CUmemAllocationProp *prop,
                             unsigned long long flags);
/* Drops the handle from cuMemCreate, cuMemImportFromShareableHandle or
   cuMemRetainAllocationHandle. */
CUresult CUDAAPI cuMemRelease(CUmemGenericAllocationHandle handle);
/* Places size bytes of handle, starting offset bytes into the allocation, at ptr inside a reserved
   range. The usual order is reserve, create, map, then cuMemSetAccess; teardown runs unmap,
   release and address free. */
CUresult CUDAAPI cuMemMap(CUdeviceptr ptr, size_t size, size_t offset, CUmemGenericAllocationHandle handle,
                          unsigned long long flags);
CUresult CUDAAPI cuMemUnmap(CUdeviceptr ptr, size_t size);
/* desc points to count access descriptors, each applied to the whole range. */
CUresult CUDAAPI cuMemSetAccess(CUdeviceptr ptr, size_t size, const CUmemAccessDesc *desc, size_t count);
CUresult CUDAAPI cuMemGetAccess(unsigned long long *flags, const CUmemLocation *location, CUdeviceptr ptr);
/* The object written to shareableHandle depends on handleType, so the caller must pass storage of
   the matching kind. */
CUresult CUDAAPI cuMemExportToShareableHandle(void *shareableHandle, CUmemGenericAllocationHandle handle,
                                              CUmemAllocationHandleType handleType, unsigned long long flags);
CUresult CUDAAPI cuMemImportFromShareableHandle(CUmemGenericAllocationHandle *handle, void *osHandle,
                                                CUmemAllocationHandleType shHandleType);
/* Reports the granularity that sizes and offsets in reserve, create and map are sized against.
   With a 2 MiB granularity, a 3 MiB request is rounded up to 4 MiB. */
CUresult CUDAAPI cuMemGetAllocationGranularity(size_t *granularity, const CUmemAllocationProp *prop,
                                               CUmemAllocationGranularity_flags option);
CUresult CUDAAPI cuMemGetAllocationPropertiesFromHandle(CUmemAllocationProp *prop,
                                                        CUmemGenericAllocationHandle handle);
/* Finds the allocation handle behind a mapped address. The returned handle is another reference
   that cuMemRelease ends. */
CUresult CUDAAPI cuMemRetainAllocationHandle(CUmemGenericAllocationHandle *handle, void *addr);

/* Memory pools and stream-ordered allocation. */
CUresult CUDAAPI cuMemFreeAsync(CUdeviceptr dptr, CUstream hStream);
/* Allocation is ordered in hStream, so dptr is ready for work queued after it in that stream. */
CUresult CUDAAPI cuMemAllocAsync(CUdeviceptr *dptr, size_t bytesize, CUstream hStream);
CUresult CUDAAPI cuMemAllocFromPoolAsync(CUdeviceptr *dptr, size_t bytesize, CUmemoryPool pool, CUstream hStream);
/* Lets the pool give back unused memory while keeping at least minBytesToKeep. */
CUresult CUDAAPI cuMemPoolTrimTo(CUmemoryPool pool, size_t minBytesToKeep);
/* value is untyped, so what it points to must match attr. cuMemPoolGetAttribute below takes the
   same pairing. */
CUresult CUDAAPI cuMemPoolSetAttribute(CUmemoryPool pool, CUmemPool_attribute attr, void *value);
CUresult CUDAAPI cuMemPoolGetAttribute(CUmemoryPool pool, CUmemPool_attribute attr, void *value);
/* map points to count descriptors, as in cuMemSetAccess. */
CUresult CUDAAPI cuMemPoolSetAccess(CUmemoryPool pool, const CUmemAccessDesc *map, size_t count);
CUresult CUDAAPI cuMemPoolGetAccess(CUmemAccess_flags *flags, CUmemoryPool memPool, CUmemLocation *location);
CUresult CUDAAPI cuMemPoolCreate(CUmemoryPool *pool, const CUmemPoolProps *poolProps);
CUresult CUDAAPI cuMemPoolDestroy(CUmemoryPool pool);
/* Exports the pool as a shareable handle. cuMemPoolImportFromShareableHandle below takes it in
   another process. */
CUresult CUDAAPI cuMemPoolExportToShareableHandle(void *handle_out, CUmemoryPool pool,
                                                  CUmemAllocationHandleType handleType, unsigned long long flags);
CUresult CUDAAPI cuMemPoolImportFromShareableHandle(CUmemoryPool *pool_out, void *handle,
                                                    CUmemAllocationHandleType handleType, unsigned long long flags);
/* Exports one allocation from a shared pool. cuMemPoolImportPointer uses the imported pool and
   shareData to recover the address. */
CUresult CUDAAPI cuMemPoolExportPointer(CUmemPoolPtrExportData *shareData_out, CUdeviceptr ptr);
CUresult CUDAAPI cuMemPoolImportPointer(CUdeviceptr *ptr_out, CUmemoryPool pool, CUmemPoolPtrExportData *shareData);
/* Pools by memory location and allocation type. */
CUresult CUDAAPI cuMemGetDefaultMemPool(CUmemoryPool *pool_out, CUmemLocation *location, CUmemAllocationType type);
/* Reads the pool set for a location and allocation type. cuMemSetMemPool on the next line sets it. */
CUresult CUDAAPI cuMemGetMemPool(CUmemoryPool *pool, CUmemLocation *location, CUmemAllocationType type);
CUresult CUDAAPI cuMemSetMemPool(CUmemLocation *location, CUmemAllocationType type, CUmemoryPool pool);

/* Multicast objects. */
CUresult CUDAAPI cuMulticastCreate(CUmemGenericAllocationHandle *mcHandle, const CUmulticastObjectProp *prop);
/* Adds a device to the multicast object made by cuMulticastCreate. */
CUresult CUDAAPI cuMulticastAddDevice(CUmemGenericAllocationHandle mcHandle, CUdevice dev);
/* Binds size bytes of a physical allocation, starting at memOffset, to mcOffset inside the
   multicast object. */
CUresult CUDAAPI cuMulticastBindMem(CUmemGenericAllocationHandle mcHandle, size_t mcOffset,
                                    CUmemGenericAllocationHandle memHandle, size_t memOffset, size_t size,
                                    unsigned long long flags);
/* Like cuMulticastBindMem but names the memory by a mapped address instead of a handle and offset. */
CUresult CUDAAPI cuMulticastBindAddr(CUmemGenericAllocationHandle mcHandle, size_t mcOffset, CUdeviceptr memptr,
                                     size_t size, unsigned long long flags);
/* Removes a binding for dev at mcOffset. */
CUresult CUDAAPI cuMulticastUnbind(CUmemGenericAllocationHandle mcHandle, CUdevice dev, size_t mcOffset,
                                   size_t size);
/* Reports the granularity for a multicast object described by prop, in the manner of
   cuMemGetAllocationGranularity. */
CUresult CUDAAPI cuMulticastGetGranularity(size_t *granularity, const CUmulticastObjectProp *prop,
                                           CUmulticastGranularity_flags option);

#ifdef __cplusplus
}
#endif

#endif /* QUORVANE_CUDA_BITS_DRIVER_FUNCTIONS_VMM_H */
