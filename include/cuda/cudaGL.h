/* The CUDA Driver API's OpenGL interop entry points (version 12.9).
 *
 * GL object names and targets are taken as unsigned int, the type of GLuint
 * and GLenum, so this header does not need the GL headers. */
#ifndef CUDAGL_H
#define CUDAGL_H
#define QUORVANE_CUDA_CUDAGL_H

#include "cuda.h"

/* Which devices cuGLGetDevices reports. */
typedef enum CUGLDeviceList_enum {
  /* Values start at 1, so a zeroed CUGLDeviceList names none of them; ALL asks for every device,
     and the two frame values ask for the devices of the current or the next frame. */
  CU_GL_DEVICE_LIST_ALL = 0x01,
  CU_GL_DEVICE_LIST_CURRENT_FRAME = 0x02,
  CU_GL_DEVICE_LIST_NEXT_FRAME = 0x03
} CUGLDeviceList;

/* Map flags of the buffer-object interface. */
typedef enum CUGLmap_flags_enum {
  /* NONE is 0, the default; READ_ONLY and WRITE_DISCARD are the flags that
     cuGLSetBufferObjectMapFlags takes for a registered buffer. */
  CU_GL_MAP_RESOURCE_FLAGS_NONE = 0x00,
  CU_GL_MAP_RESOURCE_FLAGS_READ_ONLY = 0x01,
  CU_GL_MAP_RESOURCE_FLAGS_WRITE_DISCARD = 0x02
} CUGLmap_flags;

#ifdef __cplusplus
extern "C" {
#endif

/* buffer is a GL buffer object name; the new graphics resource handle is written through
   pCudaResource. */
CUresult CUDAAPI cuGraphicsGLRegisterBuffer(CUgraphicsResource *pCudaResource, unsigned int buffer,
                                            unsigned int Flags);
/* image is a texture or renderbuffer name and target is its GL binding target, both passed as
   plain unsigned int. */
CUresult CUDAAPI cuGraphicsGLRegisterImage(CUgraphicsResource *pCudaResource, unsigned int image,
                                           unsigned int target, unsigned int Flags);
/* cudaDeviceCount is the capacity of the pCudaDevices array; the number of matching devices goes
   to pCudaDeviceCount. */
CUresult CUDAAPI cuGLGetDevices_v2(unsigned int *pCudaDeviceCount, CUdevice *pCudaDevices,
                                   unsigned int cudaDeviceCount, CUGLDeviceList deviceList);

/* The buffer-object interface that predates graphics resources. */
CUresult CUDAAPI cuGLCtxCreate_v2(CUcontext *pCtx, unsigned int Flags, CUdevice device);
CUresult CUDAAPI cuGLInit(void);
/* A buffer is registered before it is mapped and unmapped before it is unregistered; the map forms
   write the buffer's device address and byte size. */
CUresult CUDAAPI cuGLRegisterBufferObject(unsigned int buffer);
CUresult CUDAAPI cuGLUnregisterBufferObject(unsigned int buffer);
CUresult CUDAAPI cuGLSetBufferObjectMapFlags(unsigned int buffer, unsigned int Flags);
CUresult CUDAAPI cuGLMapBufferObject_v2(CUdeviceptr *dptr, size_t *size, unsigned int buffer);
CUresult CUDAAPI cuGLUnmapBufferObject(unsigned int buffer);
/* The async forms take the stream that the map or unmap is ordered on. */
CUresult CUDAAPI cuGLMapBufferObjectAsync_v2(CUdeviceptr *dptr, size_t *size, unsigned int buffer,
                                             CUstream hStream);
CUresult CUDAAPI cuGLUnmapBufferObjectAsync(unsigned int buffer, CUstream hStream);
/* Each of these three gets the same name and parameter list as its plain declaration above, for
   the per-thread default stream forms that the name mapping below can select. */
QUORVANE_CU_PER_THREAD_API(cuGLMapBufferObject_v2, (CUdeviceptr *dptr, size_t *size, unsigned int buffer));
QUORVANE_CU_PER_THREAD_API(cuGLMapBufferObjectAsync_v2, (CUdeviceptr *dptr, size_t *size, unsigned int buffer,
                                                         CUstream hStream));
QUORVANE_CU_PER_THREAD_API(cuGLUnmapBufferObjectAsync, (unsigned int buffer, CUstream hStream));

#ifdef QUORVANE_DRIVER_API_INTERNAL
/* Unversioned exports; they take the parameters of their _v2 forms. */
CUresult CUDAAPI cuGLCtxCreate(CUcontext *pCtx, unsigned int Flags, CUdevice device);
CUresult CUDAAPI cuGLGetDevices(unsigned int *pCudaDeviceCount, CUdevice *pCudaDevices, unsigned int cudaDeviceCount,
                                CUGLDeviceList deviceList);
CUresult CUDAAPI cuGLMapBufferObject(CUdeviceptr *dptr, size_t *size, unsigned int buffer);
CUresult CUDAAPI cuGLMapBufferObjectAsync(CUdeviceptr *dptr, size_t *size, unsigned int buffer, CUstream hStream);
#endif

#ifdef __cplusplus
}
#endif

#ifndef QUORVANE_DRIVER_API_INTERNAL
/* These macros apply only outside the defining code, where the unversioned names are declared as
   functions above; with the macros active, those declarations would become second declarations of
   the _v2 forms. */
#  define cuGLCtxCreate cuGLCtxCreate_v2
#  define cuGLGetDevices cuGLGetDevices_v2
#  define cuGLMapBufferObject __API_PTDS(cuGLMapBufferObject_v2)
#  define cuGLMapBufferObjectAsync __API_PTSZ(cuGLMapBufferObjectAsync_v2)
#  ifdef __CUDA_API_PER_THREAD_DEFAULT_STREAM
/* The unmap has no _v2 form, so its plain name stays the export unless per-thread default streams
   are asked for. */
#    define cuGLUnmapBufferObjectAsync __API_PTSZ(cuGLUnmapBufferObjectAsync)
#  endif
#endif

#endif /* CUDAGL_H */
