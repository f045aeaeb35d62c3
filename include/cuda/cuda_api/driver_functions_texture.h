/* Driver API entry points: texture references and objects, tensor maps
 * and graphics resources. */
#ifndef QUORVANE_CUDA_BITS_DRIVER_FUNCTIONS_TEXTURE_H
#define QUORVANE_CUDA_BITS_DRIVER_FUNCTIONS_TEXTURE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Texture references. */
CUresult CUDAAPI cuTexRefCreate(CUtexref *pTexRef);
/* Destroys a handle made by cuTexRefCreate. */
CUresult CUDAAPI cuTexRefDestroy(CUtexref hTexRef);
/* The getters below write to their first argument and read the reference given last. */
CUresult CUDAAPI cuTexRefGetAddress_v2(CUdeviceptr *pdptr, CUtexref hTexRef);
CUresult CUDAAPI cuTexRefGetArray(CUarray *phArray, CUtexref hTexRef);
/* dim chooses which dimension's address mode is read, so one reference can report a different mode
   per dimension. */
CUresult CUDAAPI cuTexRefGetAddressMode(CUaddress_mode *pam, CUtexref hTexRef, int dim);
CUresult CUDAAPI cuTexRefGetFilterMode(CUfilter_mode *pfm, CUtexref hTexRef);

/* Texture objects. */
CUresult CUDAAPI cuTexObjectCreate(CUtexObject *pTexObject, const CUDA_RESOURCE_DESC *pResDesc,
                                   const CUDA_TEXTURE_DESC *pTexDesc, const CUDA_RESOURCE_VIEW_DESC *pResViewDesc);
/* Ends the object made by cuTexObjectCreate. Its handle should not be passed to the getters below
   afterwards. */
CUresult CUDAAPI cuTexObjectDestroy(CUtexObject texObject);
/* This getter and the next two read back the three descriptors cuTexObjectCreate took, one call
   each. */
CUresult CUDAAPI cuTexObjectGetResourceDesc(CUDA_RESOURCE_DESC *pResDesc, CUtexObject texObject);
CUresult CUDAAPI cuTexObjectGetTextureDesc(CUDA_TEXTURE_DESC *pTexDesc, CUtexObject texObject);
CUresult CUDAAPI cuTexObjectGetResourceViewDesc(CUDA_RESOURCE_VIEW_DESC *pResViewDesc, CUtexObject texObject);

/* Tensor maps. */
CUresult CUDAAPI cuTensorMapEncodeTiled(CUtensorMap *tensorMap, CUtensorMapDataType tensorDataType,
                                        cuuint32_t tensorRank, void *globalAddress, const cuuint64_t *globalDim,
                                        const cuuint64_t *globalStrides, const cuuint32_t *boxDim,
                                        const cuuint32_t *elementStrides, CUtensorMapInterleave interleave,
                                        CUtensorMapSwizzle swizzle, CUtensorMapL2promotion l2Promotion,
                                        CUtensorMapFloatOOBfill oobFill);
/* Adds the pixel box corners and the channels-per-pixel and pixels-per-column counts to the tiled
   form's arguments. The corners are passed as int arrays, so they may be negative. */
CUresult CUDAAPI cuTensorMapEncodeIm2col(CUtensorMap *tensorMap, CUtensorMapDataType tensorDataType,
                                         cuuint32_t tensorRank, void *globalAddress, const cuuint64_t *globalDim,
                                         const cuuint64_t *globalStrides, const int *pixelBoxLowerCorner,
                                         const int *pixelBoxUpperCorner, cuuint32_t channelsPerPixel,
                                         cuuint32_t pixelsPerColumn, const cuuint32_t *elementStrides,
                                         CUtensorMapInterleave interleave, CUtensorMapSwizzle swizzle,
                                         CUtensorMapL2promotion l2Promotion, CUtensorMapFloatOOBfill oobFill);
/* Takes the box corners as single widths instead of arrays and adds a CUtensorMapIm2ColWideMode.
   The other arguments match the im2col form. */
CUresult CUDAAPI cuTensorMapEncodeIm2colWide(CUtensorMap *tensorMap, CUtensorMapDataType tensorDataType,
                                             cuuint32_t tensorRank, void *globalAddress,
                                             const cuuint64_t *globalDim, const cuuint64_t *globalStrides,
                                             int pixelBoxLowerCornerWidth, int pixelBoxUpperCornerWidth,
                                             cuuint32_t channelsPerPixel, cuuint32_t pixelsPerColumn,
                                             const cuuint32_t *elementStrides, CUtensorMapInterleave interleave,
                                             CUtensorMapIm2ColWideMode mode, CUtensorMapSwizzle swizzle,
                                             CUtensorMapL2promotion l2Promotion, CUtensorMapFloatOOBfill oobFill);
/* Changes only the global address inside a map that is already encoded, leaving the other encoded
   settings in place. */
CUresult CUDAAPI cuTensorMapReplaceAddress(CUtensorMap *tensorMap, void *globalAddress);

/* Graphics resources. */
CUresult CUDAAPI cuGraphicsUnregisterResource(CUgraphicsResource resource);
/* arrayIndex and mipLevel choose which subresource of a mapped resource is returned as a CUarray. */
CUresult CUDAAPI cuGraphicsSubResourceGetMappedArray(CUarray *pArray, CUgraphicsResource resource,
                                                     unsigned int arrayIndex, unsigned int mipLevel);
/* Writes both the device address and the size in bytes of a mapped resource. */
CUresult CUDAAPI cuGraphicsResourceGetMappedPointer_v2(CUdeviceptr *pDevPtr, size_t *pSize,
                                                       CUgraphicsResource resource);
/* Sets the flags the next mapping of resource uses. */
CUresult CUDAAPI cuGraphicsResourceSetMapFlags_v2(CUgraphicsResource resource, unsigned int flags);
/* count must match the length of resources. The per-thread header also declares _ptds and _ptsz
   forms of this call. */
CUresult CUDAAPI cuGraphicsMapResources(unsigned int count, CUgraphicsResource *resources, CUstream hStream);
/* Undoes cuGraphicsMapResources for the same resources, ordered in hStream. */
CUresult CUDAAPI cuGraphicsUnmapResources(unsigned int count, CUgraphicsResource *resources, CUstream hStream);

#ifdef __cplusplus
}
#endif

#endif /* QUORVANE_CUDA_BITS_DRIVER_FUNCTIONS_TEXTURE_H */
