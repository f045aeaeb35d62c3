/*
 * Runtime entry points: channel descriptors, texture objects, the legacy
 * texture references, and graphics resources.
 * Included by cuda_runtime_api.h inside its extern "C" block.
 */
#ifndef QUORVANE_CUDA_BITS_RUNTIME_API_TEXTURE_H
#define QUORVANE_CUDA_BITS_RUNTIME_API_TEXTURE_H

/* Channel descriptors */
extern __host__ cudaError_t CUDARTAPI cudaGetChannelDesc(struct cudaChannelFormatDesc *desc,
                                                        cudaArray_const_t array);
/* This is the only entry point here that returns a struct by value instead of a cudaError_t. The
   four ints fill x..w in order, so (32, 0, 0, 0, cudaChannelFormatKindFloat) describes a single
   32-bit float channel. */
extern __host__ struct cudaChannelFormatDesc CUDARTAPI cudaCreateChannelDesc(int x, int y, int z, int w,
                                                                            enum cudaChannelFormatKind f);

/* Texture objects */
extern __host__ cudaError_t CUDARTAPI cudaCreateTextureObject(cudaTextureObject_t *pTexObject,
                                                             const struct cudaResourceDesc *pResDesc,
                                                             const struct cudaTextureDesc *pTexDesc,
                                                             const struct cudaResourceViewDesc *pResViewDesc);
/* Releases a texture object made by cudaCreateTextureObject. The handle is a value, so copies of
   it are not cleared. */
extern __host__ cudaError_t CUDARTAPI cudaDestroyTextureObject(cudaTextureObject_t texObject);
/* These three getters fill a caller-owned descriptor from an existing texture object. They read
   back what was passed to cudaCreateTextureObject. */
extern __host__ cudaError_t CUDARTAPI cudaGetTextureObjectResourceDesc(struct cudaResourceDesc *pResDesc,
                                                                      cudaTextureObject_t texObject);
extern __host__ cudaError_t CUDARTAPI cudaGetTextureObjectTextureDesc(struct cudaTextureDesc *pTexDesc,
                                                                     cudaTextureObject_t texObject);
extern __host__ cudaError_t CUDARTAPI cudaGetTextureObjectResourceViewDesc(
    struct cudaResourceViewDesc *pResViewDesc, cudaTextureObject_t texObject);

/* Legacy texture references */
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaBindTexture(size_t *offset,
                                                                       const struct textureReference *texref,
                                                                       const void *devPtr,
                                                                       const struct cudaChannelFormatDesc *desc,
                                                                       size_t size __dv(0xFFFFFFFFu));
/* Binds pitched linear memory. The row stride is given separately from width and height, and the
   alignment offset is returned through offset as with cudaBindTexture. */
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaBindTexture2D(size_t *offset,
                                                                         const struct textureReference *texref,
                                                                         const void *devPtr,
                                                                         const struct cudaChannelFormatDesc *desc,
                                                                         size_t width, size_t height,
                                                                         size_t pitch);
/* Array bindings take no offset output, unlike the two linear-memory bindings above. */
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaBindTextureToArray(
    const struct textureReference *texref, cudaArray_const_t array, const struct cudaChannelFormatDesc *desc);
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaBindTextureToMipmappedArray(
    const struct textureReference *texref, cudaMipmappedArray_const_t mipmappedArray,
    const struct cudaChannelFormatDesc *desc);
/* Undoes any of the bind calls above for the same texref. */
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaUnbindTexture(const struct textureReference *texref);
/* Reports the offset a linear binding produced for texref. */
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaGetTextureAlignmentOffset(
    size_t *offset, const struct textureReference *texref);
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaGetTextureReference(
    const struct textureReference **texref, const void *symbol);

/* Graphics resources (API-independent part of graphics interop) */
extern __host__ cudaError_t CUDARTAPI cudaGraphicsUnregisterResource(cudaGraphicsResource_t resource);
/* flags takes cudaGraphicsMapFlags values passed as an unsigned int. */
extern __host__ cudaError_t CUDARTAPI cudaGraphicsResourceSetMapFlags(cudaGraphicsResource_t resource,
                                                                     unsigned int flags);
/* count gives the number of entries in resources, and all of them are mapped on one stream. In
   per-thread mode this call and the unmap call link to _ptsz exports. */
extern __host__ cudaError_t CUDARTAPI cudaGraphicsMapResources(int count, cudaGraphicsResource_t *resources,
                                                              cudaStream_t stream __dv(0));
extern __host__ cudaError_t CUDARTAPI cudaGraphicsUnmapResources(int count, cudaGraphicsResource_t *resources,
                                                                cudaStream_t stream __dv(0));
/* Valid only while the resource is mapped; it writes the device pointer and the byte size of the
   mapping. */
extern __host__ cudaError_t CUDARTAPI cudaGraphicsResourceGetMappedPointer(void **devPtr, size_t *size,
                                                                          cudaGraphicsResource_t resource);
/* Takes the array of one subresource, chosen by arrayIndex and mipLevel, from a mapped resource. */
extern __host__ cudaError_t CUDARTAPI cudaGraphicsSubResourceGetMappedArray(cudaArray_t *array,
                                                                           cudaGraphicsResource_t resource,
                                                                           unsigned int arrayIndex,
                                                                           unsigned int mipLevel);

#endif /* QUORVANE_CUDA_BITS_RUNTIME_API_TEXTURE_H */
