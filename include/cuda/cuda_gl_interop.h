/*
 * OpenGL interoperability of the runtime API. OpenGL object names and
 * targets are GLuint and GLenum, both unsigned int; the prototypes use the
 * underlying type so this header does not need the OpenGL headers.
 */
#ifndef __CUDA_GL_INTEROP_H__
#define __CUDA_GL_INTEROP_H__
#define QUORVANE_CUDA_GL_INTEROP_H

#include "cuda_runtime_api.h"

/* Chooses which devices cudaGLGetDevices reports: all devices for the current OpenGL context, or
   only those for the current or next frame. */
enum cudaGLDeviceList {
    cudaGLDeviceListAll = 1,
    cudaGLDeviceListCurrentFrame = 2,
    cudaGLDeviceListNextFrame = 3
};

/* Hints for the deprecated buffer-object calls: ReadOnly means the device will not write the
   buffer, and WriteDiscard means its previous contents need not be kept. */
enum cudaGLMapFlags {
    cudaGLMapFlagsNone = 0,
    cudaGLMapFlagsReadOnly = 1,
    cudaGLMapFlagsWriteDiscard = 2
};

#if defined(__CUDART_API_PER_THREAD_DEFAULT_STREAM)
/* Under the per-thread default stream, these names are remapped to their per-thread variants
   before the prototypes below, so both the declarations and the calls use the remapped symbols. */
#define cudaGLMapBufferObjectAsync __CUDART_API_PTSZ(cudaGLMapBufferObjectAsync)
#define cudaGLUnmapBufferObjectAsync __CUDART_API_PTSZ(cudaGLUnmapBufferObjectAsync)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Writes up to cudaDeviceCount device ordinals into pCudaDevices and the number of matching
   devices into pCudaDeviceCount. */
extern __host__ cudaError_t CUDARTAPI cudaGLGetDevices(unsigned int *pCudaDeviceCount, int *pCudaDevices,
                                                      unsigned int cudaDeviceCount,
                                                      enum cudaGLDeviceList deviceList);
/* On success, stores a new resource in *resource; it must later be released with
   cudaGraphicsUnregisterResource. */
extern __host__ cudaError_t CUDARTAPI cudaGraphicsGLRegisterImage(struct cudaGraphicsResource **resource,
                                                                 unsigned int image, unsigned int target,
                                                                 unsigned int flags);
extern __host__ cudaError_t CUDARTAPI cudaGraphicsGLRegisterBuffer(struct cudaGraphicsResource **resource,
                                                                  unsigned int buffer, unsigned int flags);

/* Buffer-object interop, superseded by the graphics-resource calls. */
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaGLRegisterBufferObject(unsigned int bufObj);
/* Gives a device pointer to a buffer registered with cudaGLRegisterBufferObject; the pointer is
   meant for use until the matching unmap call. */
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaGLMapBufferObject(void **devPtr, unsigned int bufObj);
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaGLUnmapBufferObject(unsigned int bufObj);
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaGLUnregisterBufferObject(unsigned int bufObj);
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaGLSetBufferObjectMapFlags(unsigned int bufObj,
                                                                                     unsigned int flags);
/* Same as the synchronous map, but ordered on the given stream. */
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaGLMapBufferObjectAsync(void **devPtr,
                                                                                  unsigned int bufObj,
                                                                                  cudaStream_t stream);
extern __CUDA_DEPRECATED __host__ cudaError_t CUDARTAPI cudaGLUnmapBufferObjectAsync(unsigned int bufObj,
                                                                                    cudaStream_t stream);

#ifdef __cplusplus
}
#endif

#endif /* __CUDA_GL_INTEROP_H__ */
