// The graphics-resource entry points of both APIs: registration of GL
// buffers and images, mapping on a stream, the mapped pointer or array, map
// flags, unregistration, and the device that renders the GL context.
#include <cstdint>

#include <cuda.h>
#include <cudaGL.h>
#include <cuda_gl_interop.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/api_call.h"
#include "engine/api/stream_handle.h"
#include "interop/api/graphics_bodies.h"

namespace {

// Handle arrays of both APIs are passed on as arrays of void*, the form the shared bodies take.
// The elements are only reinterpreted, never read here, so a null array stays null for checkCount
// to refuse.
void** handles(CUgraphicsResource* resources) { return reinterpret_cast<void**>(resources); }
void** handles(cudaGraphicsResource_t* resources) { return reinterpret_cast<void**>(resources); }

} // namespace

extern "C" {

// The trailing flags argument is unnamed and ignored. Registration goes through the calling
// thread's GL context, and the new handle is written to pCudaResource, which must be non-null.
QUORVANE_EXPORT CUresult cuGraphicsGLRegisterBuffer(CUgraphicsResource* pCudaResource, unsigned int buffer,
                                                    unsigned int) {
  return veldo::cuda::driverResult(quorvane::runApiCallInline("cuGraphicsGLRegisterBuffer", [&] {
    veldo::cuda::graphicsGLRegisterBuffer(reinterpret_cast<void**>(pCudaResource), buffer);
  }));
}

// Same body as the driver form, reported under the runtime name with the runtime code returned as
// is.
QUORVANE_EXPORT cudaError_t cudaGraphicsGLRegisterBuffer(cudaGraphicsResource** resource, unsigned int buffer,
                                                         unsigned int) {
  return quorvane::runApiCallInline("cudaGraphicsGLRegisterBuffer", [&] {
    veldo::cuda::graphicsGLRegisterBuffer(reinterpret_cast<void**>(resource), buffer);
  });
}

// The GL target is passed to the context along with the image name, while the flags argument is
// ignored as it is for buffers.
QUORVANE_EXPORT CUresult cuGraphicsGLRegisterImage(CUgraphicsResource* pCudaResource, unsigned int image,
                                                   unsigned int target, unsigned int) {
  return veldo::cuda::driverResult(quorvane::runApiCallInline("cuGraphicsGLRegisterImage", [&] {
    veldo::cuda::graphicsGLRegisterImage(reinterpret_cast<void**>(pCudaResource), image, target);
  }));
}

// Runtime counterpart of the image registration, with the same ignored flags.
QUORVANE_EXPORT cudaError_t cudaGraphicsGLRegisterImage(cudaGraphicsResource** resource, unsigned int image,
                                                        unsigned int target, unsigned int) {
  return quorvane::runApiCallInline("cudaGraphicsGLRegisterImage", [&] {
    veldo::cuda::graphicsGLRegisterImage(reinterpret_cast<void**>(resource), image, target);
  });
}

// A driver handle is passed straight on as void*. Destruction happens under the interop-object
// lock after the handle is checked.
QUORVANE_EXPORT CUresult cuGraphicsUnregisterResource(CUgraphicsResource resource) {
  return veldo::cuda::driverResult(quorvane::runApiCallInline("cuGraphicsUnregisterResource",
                                           [&] { veldo::cuda::graphicsUnregisterResource(resource); }));
}

QUORVANE_EXPORT cudaError_t cudaGraphicsUnregisterResource(cudaGraphicsResource_t resource) {
  return quorvane::runApiCallInline("cudaGraphicsUnregisterResource",
                                    [&] { veldo::cuda::graphicsUnregisterResource(resource); });
}

// The body waits for hStream before any object is mapped. It fails without mapping anything when
// count is 0 or resources is null.
QUORVANE_EXPORT CUresult cuGraphicsMapResources(unsigned int count, CUgraphicsResource* resources, CUstream hStream) {
  return veldo::cuda::driverResult(quorvane::runApiCallInline("cuGraphicsMapResources", [&] {
    veldo::cuda::graphicsMapResources(count, handles(resources), hStream);
  }));
}

// The signed count is cast to unsigned here and reread as signed by the body, so a negative count
// such as -1 is refused rather than read as 4294967295 objects.
QUORVANE_EXPORT cudaError_t cudaGraphicsMapResources(int count, cudaGraphicsResource_t* resources,
                                                     cudaStream_t stream) {
  return quorvane::runApiCallInline("cudaGraphicsMapResources", [&] {
    veldo::cuda::graphicsMapResources(static_cast<unsigned>(count), handles(resources), stream);
  });
}

// Unmapping also waits on hStream first, and a count of 0 is refused as it is for mapping.
QUORVANE_EXPORT CUresult cuGraphicsUnmapResources(unsigned int count, CUgraphicsResource* resources,
                                                  CUstream hStream) {
  return veldo::cuda::driverResult(quorvane::runApiCallInline("cuGraphicsUnmapResources", [&] {
    veldo::cuda::graphicsUnmapResources(count, handles(resources), hStream);
  }));
}

// Same count handling as the runtime map: a negative count is refused by the body.
QUORVANE_EXPORT cudaError_t cudaGraphicsUnmapResources(int count, cudaGraphicsResource_t* resources,
                                                       cudaStream_t stream) {
  return quorvane::runApiCallInline("cudaGraphicsUnmapResources", [&] {
    veldo::cuda::graphicsUnmapResources(static_cast<unsigned>(count), handles(resources), stream);
  });
}

// The per-thread forms: stream 0 is the calling thread's default stream.
QUORVANE_EXPORT CUresult cuGraphicsMapResources_ptsz(unsigned int count, CUgraphicsResource* resources,
                                                     CUstream hStream) {
  // perThread translates hStream before forwarding to the plain driver map, so the per-thread
  // meaning of stream 0 is settled here.
  return cuGraphicsMapResources(count, resources, veldo::cuda::perThread(hStream));
}

QUORVANE_EXPORT CUresult cuGraphicsMapResources_ptds(unsigned int count, CUgraphicsResource* resources,
                                                     CUstream hStream) {
  return cuGraphicsMapResources(count, resources, veldo::cuda::perThread(hStream));
}

// The driver unmap per-thread names translate the stream the same way and forward to
// cuGraphicsUnmapResources.
QUORVANE_EXPORT CUresult cuGraphicsUnmapResources_ptsz(unsigned int count, CUgraphicsResource* resources,
                                                       CUstream hStream) {
  return cuGraphicsUnmapResources(count, resources, veldo::cuda::perThread(hStream));
}

QUORVANE_EXPORT CUresult cuGraphicsUnmapResources_ptds(unsigned int count, CUgraphicsResource* resources,
                                                       CUstream hStream) {
  return cuGraphicsUnmapResources(count, resources, veldo::cuda::perThread(hStream));
}

// The runtime per-thread names translate the stream and forward to the runtime forms, which report
// under the runtime names.
QUORVANE_EXPORT cudaError_t cudaGraphicsMapResources_ptsz(int count, cudaGraphicsResource_t* resources,
                                                          cudaStream_t stream) {
  return cudaGraphicsMapResources(count, resources, veldo::cuda::perThread(stream));
}

QUORVANE_EXPORT cudaError_t cudaGraphicsMapResources_ptds(int count, cudaGraphicsResource_t* resources,
                                                          cudaStream_t stream) {
  return cudaGraphicsMapResources(count, resources, veldo::cuda::perThread(stream));
}

QUORVANE_EXPORT cudaError_t cudaGraphicsUnmapResources_ptsz(int count, cudaGraphicsResource_t* resources,
                                                            cudaStream_t stream) {
  return cudaGraphicsUnmapResources(count, resources, veldo::cuda::perThread(stream));
}

QUORVANE_EXPORT cudaError_t cudaGraphicsUnmapResources_ptds(int count, cudaGraphicsResource_t* resources,
                                                            cudaStream_t stream) {
  return cudaGraphicsUnmapResources(count, resources, veldo::cuda::perThread(stream));
}

// pDevPtr is written through as a 64-bit slot, and either output may be null. An unmapped resource
// yields the not-mapped error and writes nothing.
QUORVANE_EXPORT CUresult cuGraphicsResourceGetMappedPointer_v2(CUdeviceptr* pDevPtr, size_t* pSize,
                                                               CUgraphicsResource resource) {
  return veldo::cuda::driverResult(quorvane::runApiCallInline("cuGraphicsResourceGetMappedPointer_v2", [&] {
    veldo::cuda::graphicsResourceGetMappedPointer(reinterpret_cast<std::uint64_t*>(pDevPtr), pSize, resource);
  }));
}

QUORVANE_EXPORT cudaError_t cudaGraphicsResourceGetMappedPointer(void** devPtr, size_t* size,
                                                                 cudaGraphicsResource_t resource) {
  // The runtime's void* output is written as a 64-bit integer, which is sound only when pointers
  // are 64 bits, so a build with another pointer width stops here.
  static_assert(sizeof(void*) == sizeof(std::uint64_t));
  return quorvane::runApiCallInline("cudaGraphicsResourceGetMappedPointer", [&] {
    veldo::cuda::graphicsResourceGetMappedPointer(reinterpret_cast<std::uint64_t*>(devPtr), size, resource);
  });
}

// A CUarray output is reinterpreted as a cudaArray_t slot. Only level 0 and index 0 of a mapped,
// array-backed resource are returned, and other values fail as not supported.
QUORVANE_EXPORT CUresult cuGraphicsSubResourceGetMappedArray(CUarray* pArray, CUgraphicsResource resource,
                                                             unsigned int arrayIndex, unsigned int mipLevel) {
  return veldo::cuda::driverResult(quorvane::runApiCallInline("cuGraphicsSubResourceGetMappedArray", [&] {
    veldo::cuda::graphicsSubResourceGetMappedArray(reinterpret_cast<cudaArray_t*>(pArray), resource, arrayIndex,
                                                   mipLevel);
  }));
}

// Same body and check order as the driver form, with no reinterpretation of the output.
QUORVANE_EXPORT cudaError_t cudaGraphicsSubResourceGetMappedArray(cudaArray_t* array,
                                                                  cudaGraphicsResource_t resource,
                                                                  unsigned int arrayIndex, unsigned int mipLevel) {
  return quorvane::runApiCallInline("cudaGraphicsSubResourceGetMappedArray", [&] {
    veldo::cuda::graphicsSubResourceGetMappedArray(array, resource, arrayIndex, mipLevel);
  });
}

// Refused while the resource is mapped; the stored flags are not validated.
QUORVANE_EXPORT CUresult cuGraphicsResourceSetMapFlags(CUgraphicsResource resource, unsigned int flags) {
  return veldo::cuda::driverResult(quorvane::runApiCallInline("cuGraphicsResourceSetMapFlags",
                                           [&] { veldo::cuda::graphicsResourceSetMapFlags(resource, flags); }));
}

// The _v2 name forwards unchanged.
QUORVANE_EXPORT CUresult cuGraphicsResourceSetMapFlags_v2(CUgraphicsResource resource, unsigned int flags) {
  return cuGraphicsResourceSetMapFlags(resource, flags);
}

QUORVANE_EXPORT cudaError_t cudaGraphicsResourceSetMapFlags(cudaGraphicsResource_t resource, unsigned int flags) {
  return quorvane::runApiCallInline("cudaGraphicsResourceSetMapFlags",
                                    [&] { veldo::cuda::graphicsResourceSetMapFlags(resource, flags); });
}

// The driver device-list enum is cast to unsigned for the body's range check of 1 to 3. The count
// written is always 1.
QUORVANE_EXPORT CUresult cuGLGetDevices(unsigned int* pCudaDeviceCount, CUdevice* pCudaDevices,
                                        unsigned int cudaDeviceCount, CUGLDeviceList deviceList) {
  return veldo::cuda::driverResult(quorvane::runApiCallInline("cuGLGetDevices", [&] {
    veldo::cuda::glGetDevices(pCudaDeviceCount, pCudaDevices, cudaDeviceCount, static_cast<unsigned>(deviceList));
  }));
}

// The _v2 name forwards unchanged.
QUORVANE_EXPORT CUresult cuGLGetDevices_v2(unsigned int* pCudaDeviceCount, CUdevice* pCudaDevices,
                                           unsigned int cudaDeviceCount, CUGLDeviceList deviceList) {
  return cuGLGetDevices(pCudaDeviceCount, pCudaDevices, cudaDeviceCount, deviceList);
}

// Shares the body with the driver form. The device output is already int, so it needs no cast.
QUORVANE_EXPORT cudaError_t cudaGLGetDevices(unsigned int* pCudaDeviceCount, int* pCudaDevices,
                                             unsigned int cudaDeviceCount, cudaGLDeviceList deviceList) {
  return quorvane::runApiCallInline("cudaGLGetDevices", [&] {
    veldo::cuda::glGetDevices(pCudaDeviceCount, pCudaDevices, cudaDeviceCount, static_cast<unsigned>(deviceList));
  });
}

} // extern "C"
