/*
 * Runtime entry points: allocation, copies, fills, managed memory, memory
 * pools and pointer attributes. Included by cuda_runtime_api.h inside its
 * extern "C" block.
 */
#ifndef QUORVANE_CUDA_BITS_RUNTIME_API_MEMORY_H
#define QUORVANE_CUDA_BITS_RUNTIME_API_MEMORY_H

/* Allocation */
extern __host__ cudaError_t CUDARTAPI cudaMallocManaged(void **devPtr, size_t size,
                                                       unsigned int flags __dv(cudaMemAttachGlobal));
/* The returned memory is aligned for any built-in type and must be released with cudaFree, not
   cudaFreeHost. */
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaMalloc(void **devPtr, size_t size);
/* Returns page-locked host memory, which lets asynchronous copies truly overlap with host work;
   release it with cudaFreeHost. */
extern __host__ cudaError_t CUDARTAPI cudaMallocHost(void **ptr, size_t size);
/* Each row is padded so it starts aligned, and *pitch receives the padded row length in bytes;
   element (x, y) of type T lives at base + y * pitch + x * sizeof(T), so a 1000-byte row may come
   back with a pitch of 1024. */
extern __host__ cudaError_t CUDARTAPI cudaMallocPitch(void **devPtr, size_t *pitch, size_t width, size_t height);
/* A height of 0 makes a one-dimensional array; width and height count elements of the channel
   format, not bytes. */
extern __host__ cudaError_t CUDARTAPI cudaMallocArray(cudaArray_t *array, const struct cudaChannelFormatDesc *desc,
                                                     size_t width, size_t height __dv(0),
                                                     unsigned int flags __dv(0));
/* Passing NULL is accepted and does nothing; freeing memory still in use by queued work is the
   caller's responsibility. */
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaFree(void *devPtr);
/* Only for memory from cudaMallocHost or cudaHostAlloc; registered memory is released with
   cudaHostUnregister instead. */
extern __host__ cudaError_t CUDARTAPI cudaFreeHost(void *ptr);
extern __host__ cudaError_t CUDARTAPI cudaFreeArray(cudaArray_t array);
extern __host__ cudaError_t CUDARTAPI cudaFreeMipmappedArray(cudaMipmappedArray_t mipmappedArray);
/* flags combine cudaHostAllocPortable, cudaHostAllocMapped and cudaHostAllocWriteCombined;
   write-combined memory is slow for the host to read. */
extern __host__ cudaError_t CUDARTAPI cudaHostAlloc(void **pHost, size_t size, unsigned int flags);
/* Page-locks an existing host range in place; the range must be unregistered before the host frees
   it. */
extern __host__ cudaError_t CUDARTAPI cudaHostRegister(void *ptr, size_t size, unsigned int flags);
extern __host__ cudaError_t CUDARTAPI cudaHostUnregister(void *ptr);
/* Gives the device address of mapped page-locked host memory; flags must be 0. */
extern __host__ cudaError_t CUDARTAPI cudaHostGetDevicePointer(void **pDevice, void *pHost, unsigned int flags);
/* Returns the flags the block was allocated or registered with. */
extern __host__ cudaError_t CUDARTAPI cudaHostGetFlags(unsigned int *pFlags, void *pHost);
/* extent.width is in bytes while height and depth count rows and slices, and the chosen row pitch
   comes back inside pitchedDevPtr. */
extern __host__ cudaError_t CUDARTAPI cudaMalloc3D(struct cudaPitchedPtr *pitchedDevPtr, struct cudaExtent extent);
/* Here the extent counts elements in every dimension; a depth of 0 gives a 2D array and height and
   depth both 0 give a 1D array. */
extern __host__ cudaError_t CUDARTAPI cudaMalloc3DArray(cudaArray_t *array, const struct cudaChannelFormatDesc *desc,
                                                       struct cudaExtent extent, unsigned int flags __dv(0));
extern __host__ cudaError_t CUDARTAPI cudaMallocMipmappedArray(cudaMipmappedArray_t *mipmappedArray,
                                                              const struct cudaChannelFormatDesc *desc,
                                                              struct cudaExtent extent, unsigned int numLevels,
                                                              unsigned int flags __dv(0));
/* level 0 is the base level and each following level halves the dimensions. */
extern __host__ cudaError_t CUDARTAPI cudaGetMipmappedArrayLevel(cudaArray_t *levelArray,
                                                                cudaMipmappedArray_const_t mipmappedArray,
                                                                unsigned int level);
/* free is a snapshot for the current device and can change as soon as other allocations happen. */
extern __host__ cudaError_t CUDARTAPI cudaMemGetInfo(size_t *free, size_t *total);
extern __host__ cudaError_t CUDARTAPI cudaArrayGetInfo(struct cudaChannelFormatDesc *desc, struct cudaExtent *extent,
                                                      unsigned int *flags, cudaArray_t array);
/* Used for multi-planar formats, where each plane is a separate array; for NV12, plane 0 is luma
   and plane 1 is chroma. */
extern __host__ cudaError_t CUDARTAPI cudaArrayGetPlane(cudaArray_t *pPlaneArray, cudaArray_t hArray,
                                                       unsigned int planeIdx);
/* Reports the size and alignment the array needs when backed by memory on the given device. */
extern __host__ cudaError_t CUDARTAPI cudaArrayGetMemoryRequirements(
    struct cudaArrayMemoryRequirements *memoryRequirements, cudaArray_t array, int device);
extern __host__ cudaError_t CUDARTAPI cudaMipmappedArrayGetMemoryRequirements(
    struct cudaArrayMemoryRequirements *memoryRequirements, cudaMipmappedArray_t mipmap, int device);
/* Sparse arrays report their tile extent and the mip tail, which must be mapped as a whole. */
extern __host__ cudaError_t CUDARTAPI cudaArrayGetSparseProperties(
    struct cudaArraySparseProperties *sparseProperties, cudaArray_t array);
extern __host__ cudaError_t CUDARTAPI cudaMipmappedArrayGetSparseProperties(
    struct cudaArraySparseProperties *sparseProperties, cudaMipmappedArray_t mipmap);

/* Copies */
extern __host__ cudaError_t CUDARTAPI cudaMemcpy3D(const struct cudaMemcpy3DParms *p);
/* The parameter struct names the source and destination devices in addition to the 3D copy
   description. */
extern __host__ cudaError_t CUDARTAPI cudaMemcpy3DPeer(const struct cudaMemcpy3DPeerParms *p);
/* Returns once the copy is queued; host memory must be page-locked for the copy to overlap with
   other work. */
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaMemcpy3DAsync(const struct cudaMemcpy3DParms *p,
                                                                          cudaStream_t stream __dv(0));
extern __host__ cudaError_t CUDARTAPI cudaMemcpy3DPeerAsync(const struct cudaMemcpy3DPeerParms *p,
                                                           cudaStream_t stream __dv(0));
/* Blocks the host for most kinds; cudaMemcpyDefault infers the direction from the pointers when
   unified addressing is available. */
extern __host__ cudaError_t CUDARTAPI cudaMemcpy(void *dst, const void *src, size_t count, enum cudaMemcpyKind kind);
/* Works even without peer access enabled, in which case the data is staged through the host. */
extern __host__ cudaError_t CUDARTAPI cudaMemcpyPeer(void *dst, int dstDevice, const void *src, int srcDevice,
                                                    size_t count);
/* width is in bytes and may not exceed either pitch; copying 100 rows of 256 bytes from a 512-byte
   pitch to a 256-byte pitch packs the rows tightly. */
extern __host__ cudaError_t CUDARTAPI cudaMemcpy2D(void *dst, size_t dpitch, const void *src, size_t spitch,
                                                  size_t width, size_t height, enum cudaMemcpyKind kind);
/* wOffset is in bytes and hOffset in rows of the destination array; spitch is the source row
   stride in bytes. */
extern __host__ cudaError_t CUDARTAPI cudaMemcpy2DToArray(cudaArray_t dst, size_t wOffset, size_t hOffset,
                                                         const void *src, size_t spitch, size_t width,
                                                         size_t height, enum cudaMemcpyKind kind);
/* Mirror of the previous call: the offsets select where reading starts in the source array. */
extern __host__ cudaError_t CUDARTAPI cudaMemcpy2DFromArray(void *dst, size_t dpitch, cudaArray_const_t src,
                                                           size_t wOffset, size_t hOffset, size_t width,
                                                           size_t height, enum cudaMemcpyKind kind);
/* Both arrays are on the device, so the kind defaults to device-to-device. */
extern __host__ cudaError_t CUDARTAPI cudaMemcpy2DArrayToArray(cudaArray_t dst, size_t wOffsetDst,
                                                              size_t hOffsetDst, cudaArray_const_t src,
                                                              size_t wOffsetSrc, size_t hOffsetSrc, size_t width,
                                                              size_t height,
                                                              enum cudaMemcpyKind kind __dv(cudaMemcpyDeviceToDevice));
/* symbol is the device variable itself, not its address obtained on the host; offset is in bytes
   from its start, and offset plus count must fit within the variable. */
extern __host__ cudaError_t CUDARTAPI cudaMemcpyToSymbol(const void *symbol, const void *src, size_t count,
                                                        size_t offset __dv(0),
                                                        enum cudaMemcpyKind kind __dv(cudaMemcpyHostToDevice));
extern __host__ cudaError_t CUDARTAPI cudaMemcpyFromSymbol(void *dst, const void *symbol, size_t count,
                                                          size_t offset __dv(0),
                                                          enum cudaMemcpyKind kind __dv(cudaMemcpyDeviceToHost));
/* Stream 0 is the default stream; with pageable host memory the call may return only after the
   source has been consumed. */
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaMemcpyAsync(void *dst, const void *src, size_t count,
                                                                        enum cudaMemcpyKind kind,
                                                                        cudaStream_t stream __dv(0));
/* Queued like the synchronous peer copy, but ordered in stream with other work. */
extern __host__ cudaError_t CUDARTAPI cudaMemcpyPeerAsync(void *dst, int dstDevice, const void *src, int srcDevice,
                                                         size_t count, cudaStream_t stream __dv(0));
/* Same width and pitch rules as cudaMemcpy2D, ordered in the given stream. */
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaMemcpy2DAsync(void *dst, size_t dpitch,
                                                                          const void *src, size_t spitch,
                                                                          size_t width, size_t height,
                                                                          enum cudaMemcpyKind kind,
                                                                          cudaStream_t stream __dv(0));
/* Asynchronous form of cudaMemcpy2DToArray with the same offset units. */
extern __host__ cudaError_t CUDARTAPI cudaMemcpy2DToArrayAsync(cudaArray_t dst, size_t wOffset, size_t hOffset,
                                                              const void *src, size_t spitch, size_t width,
                                                              size_t height, enum cudaMemcpyKind kind,
                                                              cudaStream_t stream __dv(0));
extern __host__ cudaError_t CUDARTAPI cudaMemcpy2DFromArrayAsync(void *dst, size_t dpitch, cudaArray_const_t src,
                                                                size_t wOffset, size_t hOffset, size_t width,
                                                                size_t height, enum cudaMemcpyKind kind,
                                                                cudaStream_t stream __dv(0));
/* Unlike the synchronous form, offset and kind have no defaults here, since a defaulted parameter
   cannot precede the stream. */
extern __host__ cudaError_t CUDARTAPI cudaMemcpyToSymbolAsync(const void *symbol, const void *src, size_t count,
                                                             size_t offset, enum cudaMemcpyKind kind,
                                                             cudaStream_t stream __dv(0));
extern __host__ cudaError_t CUDARTAPI cudaMemcpyFromSymbolAsync(void *dst, const void *symbol, size_t count,
                                                               size_t offset, enum cudaMemcpyKind kind,
                                                               cudaStream_t stream __dv(0));

/* One-row array copies, superseded by the 2D forms. */
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaMemcpyToArray(cudaArray_t dst, size_t wOffset,
                                                                         size_t hOffset, const void *src,
                                                                         size_t count, enum cudaMemcpyKind kind);
/* These copy count bytes starting at the given offset of a CUDA array. */
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaMemcpyFromArray(void *dst, cudaArray_const_t src,
                                                                           size_t wOffset, size_t hOffset,
                                                                           size_t count, enum cudaMemcpyKind kind);
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaMemcpyArrayToArray(
    cudaArray_t dst, size_t wOffsetDst, size_t hOffsetDst, cudaArray_const_t src, size_t wOffsetSrc,
    size_t hOffsetSrc, size_t count, enum cudaMemcpyKind kind __dv(cudaMemcpyDeviceToDevice));
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaMemcpyToArrayAsync(cudaArray_t dst, size_t wOffset,
                                                                              size_t hOffset, const void *src,
                                                                              size_t count,
                                                                              enum cudaMemcpyKind kind,
                                                                              cudaStream_t stream __dv(0));
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaMemcpyFromArrayAsync(void *dst, cudaArray_const_t src,
                                                                                size_t wOffset, size_t hOffset,
                                                                                size_t count,
                                                                                enum cudaMemcpyKind kind,
                                                                                cudaStream_t stream __dv(0));

/* Fills */
extern __host__ cudaError_t CUDARTAPI cudaMemset(void *devPtr, int value, size_t count);
/* value is converted to unsigned char and written to every byte, so a fill with 0x0101 sets every
   byte to 0x01; width is in bytes. */
extern __host__ cudaError_t CUDARTAPI cudaMemset2D(void *devPtr, size_t pitch, int value, size_t width,
                                                  size_t height);
/* extent.width is in bytes, matching cudaMalloc3D, and each row is addressed through the pointer's
   pitch. */
extern __host__ cudaError_t CUDARTAPI cudaMemset3D(struct cudaPitchedPtr pitchedDevPtr, int value,
                                                  struct cudaExtent extent);
/* Fills are ordered in stream like kernels and copies. */
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaMemsetAsync(void *devPtr, int value, size_t count,
                                                                        cudaStream_t stream __dv(0));
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaMemset2DAsync(void *devPtr, size_t pitch, int value,
                                                                          size_t width, size_t height,
                                                                          cudaStream_t stream __dv(0));
extern __host__ __cudart_builtin__ cudaError_t CUDARTAPI cudaMemset3DAsync(struct cudaPitchedPtr pitchedDevPtr,
                                                                          int value, struct cudaExtent extent,
                                                                          cudaStream_t stream __dv(0));

/* Device variables */
extern __host__ cudaError_t CUDARTAPI cudaGetSymbolAddress(void **devPtr, const void *symbol);
/* Gives the size in bytes of the device variable, useful for bounding symbol copies. */
extern __host__ cudaError_t CUDARTAPI cudaGetSymbolSize(size_t *size, const void *symbol);

/* Managed memory */
extern __host__ cudaError_t CUDARTAPI cudaMemPrefetchAsync(const void *devPtr, size_t count, int dstDevice,
                                                          cudaStream_t stream __dv(0));
/* The location struct replaces the plain device id, so a host NUMA node can also be the target;
   flags are reserved and should be 0. */
extern __host__ cudaError_t CUDARTAPI cudaMemPrefetchAsync_v2(const void *devPtr, size_t count,
                                                             struct cudaMemLocation location, unsigned int flags,
                                                             cudaStream_t stream __dv(0));
/* Range i is dptrs[i] with sizes[i]; prefetchLocIdxs[j] is the first range sent to
   prefetchLocs[j], and that location holds until the next index, so with count 5 and indices {0,
   3}, ranges 0–2 go to location 0 and 3–4 to location 1. */
extern __host__ cudaError_t CUDARTAPI cudaMemPrefetchBatchAsync(void **dptrs, size_t *sizes, size_t count,
                                                               struct cudaMemLocation *prefetchLocs,
                                                               size_t *prefetchLocIdxs, size_t numPrefetchLocs,
                                                               unsigned long long flags, cudaStream_t stream);
/* Discarded ranges keep their mapping but their contents become undefined, so no data is migrated
   for them later. */
extern __host__ cudaError_t CUDARTAPI cudaMemDiscardBatchAsync(void **dptrs, size_t *sizes, size_t count,
                                                              unsigned long long flags, cudaStream_t stream);
/* Pages are made resident at the given locations without copying their old contents, using the
   same index scheme as the prefetch batch. */
extern __host__ cudaError_t CUDARTAPI cudaMemDiscardAndPrefetchBatchAsync(
    void **dptrs, size_t *sizes, size_t count, struct cudaMemLocation *prefetchLocs, size_t *prefetchLocIdxs,
    size_t numPrefetchLocs, unsigned long long flags, cudaStream_t stream);
/* advice sets or unsets read-mostly, preferred-location or accessed-by hints; passing
   cudaCpuDeviceId as device refers to the host. */
extern __host__ cudaError_t CUDARTAPI cudaMemAdvise(const void *devPtr, size_t count, enum cudaMemoryAdvise advice,
                                                   int device);
extern __host__ cudaError_t CUDARTAPI cudaMemAdvise_v2(const void *devPtr, size_t count,
                                                      enum cudaMemoryAdvise advice, struct cudaMemLocation location);
/* dataSize must match the type the attribute reports, and ranges spanning mixed settings report a
   neutral value. */
extern __host__ cudaError_t CUDARTAPI cudaMemRangeGetAttribute(void *data, size_t dataSize,
                                                              enum cudaMemRangeAttribute attribute,
                                                              const void *devPtr, size_t count);
/* data, dataSizes and attributes are parallel arrays of numAttributes entries, each answered as by
   the single-attribute query. */
extern __host__ cudaError_t CUDARTAPI cudaMemRangeGetAttributes(void **data, size_t *dataSizes,
                                                               enum cudaMemRangeAttribute *attributes,
                                                               size_t numAttributes, const void *devPtr,
                                                               size_t count);

/* Stream-ordered allocation and memory pools */
extern __host__ cudaError_t CUDARTAPI cudaMallocAsync(void **devPtr, size_t size, cudaStream_t hStream);
/* The memory returns to its pool in stream order, so later allocations in the stream may reuse it. */
extern __host__ cudaError_t CUDARTAPI cudaFreeAsync(void *devPtr, cudaStream_t hStream);
/* Releases reserved but unused memory back to the system, keeping at least minBytesToKeep bytes
   reserved. */
extern __host__ cudaError_t CUDARTAPI cudaMemPoolTrimTo(cudaMemPool_t memPool, size_t minBytesToKeep);
/* value points at an int or a 64-bit unsigned integer, depending on the attribute. */
extern __host__ cudaError_t CUDARTAPI cudaMemPoolSetAttribute(cudaMemPool_t memPool, enum cudaMemPoolAttr attr,
                                                             void *value);
extern __host__ cudaError_t CUDARTAPI cudaMemPoolGetAttribute(cudaMemPool_t memPool, enum cudaMemPoolAttr attr,
                                                             void *value);
/* Applies count access descriptors, each granting one location read or read-write access. */
extern __host__ cudaError_t CUDARTAPI cudaMemPoolSetAccess(cudaMemPool_t memPool,
                                                          const struct cudaMemAccessDesc *descList, size_t count);
/* Reports the access one location currently has to allocations from the pool. */
extern __host__ cudaError_t CUDARTAPI cudaMemPoolGetAccess(enum cudaMemAccessFlags *flags, cudaMemPool_t memPool,
                                                          struct cudaMemLocation *location);
/* The properties fix the allocation type, location and exportable handle types; these cannot be
   changed later. */
extern __host__ cudaError_t CUDARTAPI cudaMemPoolCreate(cudaMemPool_t *memPool,
                                                       const struct cudaMemPoolProps *poolProps);
/* Outstanding allocations from the pool should be freed first. */
extern __host__ cudaError_t CUDARTAPI cudaMemPoolDestroy(cudaMemPool_t memPool);
/* Returns the pool created for the location and type, which is what cudaMallocAsync uses until
   another pool is set. */
extern __host__ cudaError_t CUDARTAPI cudaMemGetDefaultMemPool(cudaMemPool_t *memPool,
                                                              struct cudaMemLocation *location,
                                                              enum cudaMemAllocationType type);
extern __host__ cudaError_t CUDARTAPI cudaMemGetMemPool(cudaMemPool_t *memPool, struct cudaMemLocation *location,
                                                       enum cudaMemAllocationType type);
/* Makes memPool the current pool for that location and type, changing where later cudaMallocAsync
   calls draw from. */
extern __host__ cudaError_t CUDARTAPI cudaMemSetMemPool(struct cudaMemLocation *location,
                                                       enum cudaMemAllocationType type, cudaMemPool_t memPool);
/* Stream-ordered allocation like cudaMallocAsync, but from an explicit pool. */
extern __host__ cudaError_t CUDARTAPI cudaMallocFromPoolAsync(void **ptr, size_t size, cudaMemPool_t memPool,
                                                             cudaStream_t stream);
/* shareableHandle points at storage for an OS handle, such as an int file descriptor, of the
   requested handleType. */
extern __host__ cudaError_t CUDARTAPI cudaMemPoolExportToShareableHandle(
    void *shareableHandle, cudaMemPool_t memPool, enum cudaMemAllocationHandleType handleType, unsigned int flags);
/* The handle must come from an export of a matching handleType in another process. */
extern __host__ cudaError_t CUDARTAPI cudaMemPoolImportFromShareableHandle(
    cudaMemPool_t *memPool, void *shareableHandle, enum cudaMemAllocationHandleType handleType, unsigned int flags);
/* Produces an opaque record for one allocation so a process that imported the pool can map the
   same memory. */
extern __host__ cudaError_t CUDARTAPI cudaMemPoolExportPointer(struct cudaMemPoolPtrExportData *exportData,
                                                              void *ptr);
/* memPool must be the imported copy of the pool the pointer was exported from. */
extern __host__ cudaError_t CUDARTAPI cudaMemPoolImportPointer(void **ptr, cudaMemPool_t memPool,
                                                              struct cudaMemPoolPtrExportData *exportData);

/* Pointer attributes */
extern __host__ cudaError_t CUDARTAPI cudaPointerGetAttributes(struct cudaPointerAttributes *attributes,
                                                              const void *ptr);

#endif /* QUORVANE_CUDA_BITS_RUNTIME_API_MEMORY_H */
