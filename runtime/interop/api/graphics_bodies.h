// The bodies of the graphics-interop entry points, shared by both APIs.
#pragma once

#include <cstddef>
#include <cstdint>

#include <cuda.h>
#include <driver_types.h>

namespace veldo::cuda {

/// A runtime error code as the driver API returns it.
inline CUresult driverResult(cudaError_t result) { return static_cast<CUresult>(result); }

void graphicsGLRegisterBuffer(void** resource, unsigned buffer);
void graphicsGLRegisterImage(void** resource, unsigned image, unsigned target);
void graphicsUnregisterResource(void* resource);
void graphicsMapResources(unsigned count, void** resources, CUstream stream);
void graphicsUnmapResources(unsigned count, void** resources, CUstream stream);
void graphicsResourceGetMappedPointer(std::uint64_t* address, std::size_t* size, void* resource);
void graphicsSubResourceGetMappedArray(cudaArray_t* array, void* resource, unsigned arrayIndex, unsigned mipLevel);
void graphicsResourceSetMapFlags(void* resource, unsigned flags);
void glGetDevices(unsigned* count, int* devices, unsigned capacity, unsigned deviceList);

void glRegisterBufferObject(unsigned buffer);
void glUnregisterBufferObject(unsigned buffer);
/// Waits for `stream`, or for the current context's legacy default stream
/// when `onStream` is false, then maps.
void glMapBufferObject(std::uint64_t* address, std::size_t* size, unsigned buffer, bool onStream, CUstream stream);
void glUnmapBufferObject(unsigned buffer, bool onStream, CUstream stream);
void glSetBufferObjectMapFlags(unsigned buffer, unsigned flags);

} // namespace veldo::cuda
