/*
 * Implements the graphics-interop operations that the driver and runtime entry points share,
 * throwing errors that the call frame turns into codes. Objects are created by the thread's GL
 * context at registration and are then used through opaque handles. Every map, unmap, query, flag
 * change and destroy checks its handle with checkInteropObject while holding the interop-object
 * lock. The buffer-object calls first resolve a GL name through the current context's table, whose
 * slots the context mutex guards, and then take the same locked steps. Each map and unmap waits
 * for its stream before that lock is taken.
 */
#include "interop/api/graphics_bodies.h"

#include <memory>
#include <mutex>
#include <utility>

#include "context/cuda_context.h"
#include "foundation/api_error.h"
#include "foundation/thread_state.h"
#include "engine/api/stream_handle.h"
#include "interop/gl_context.h"
#include "interop/interop_object.h"
#include "memory/cuda_array.h"

namespace veldo::cuda {
namespace {

using quorvane::InteropObject;

// The count is reread as a signed 32-bit value. A runtime count of -2, cast to 4294967294 on the
// way in, comes back as -2 and is refused like 0. The array pointer must be non-null, while its
// elements are checked one by one later.
void checkCount(unsigned count, void** resources) {
  if (static_cast<std::int32_t>(count) < 1) quorvane::refuseValue("count <= 0");
  quorvane::checkNotNull(resources, "resources");
}

/// The calling thread's context (the primary one when none is current),
/// pinned for the call.
quorvane::CUDAContext& currentContext() {
  return quorvane::currentContextForCall(quorvane::currentThreadState());
}

/// The device the current context maps on.
quorvane::Device& mappingDevice() { return *currentContext().device; }

/// Destroys an object whose handle the caller has checked; lock held.
void destroy(InteropObject& object) { delete &object; }

// Throws cudaErrorNotMapped for an unmapped object. Otherwise it writes the address and size to
// whichever outputs are non-null, so a caller may ask for only one of them.
void writeMappedPointer(std::uint64_t* address, std::size_t* size, const InteropObject& object) {
  if (!object.isMapped()) throw quorvane::ApiError(cudaErrorNotMapped, "%s", "Graphics resource is not mapped.");
  if (address) *address = object.mappedAddress;
  if (size) *size = object.mappedSize;
}

/// The object registered for `buffer` in the current context.
void* bufferObject(unsigned buffer) { return currentContext().getGlBuffer(buffer); }

} // namespace

// Unlike glRegisterBufferObject, nothing is recorded in the current context's name table. The
// caller holds the only handle until it unregisters it.
void graphicsGLRegisterBuffer(void** resource, unsigned buffer) {
  quorvane::checkNotNull(resource, "resource");
  std::shared_ptr<quorvane::GlContext> context = quorvane::getThreadGlContext();
  *resource = context->registerBuffer(buffer);
}

void graphicsGLRegisterImage(void** resource, unsigned image, unsigned target) {
  quorvane::checkNotNull(resource, "resource");
  std::shared_ptr<quorvane::GlContext> context = quorvane::getThreadGlContext();
  *resource = context->registerImage(image, target);
}

// The lock is taken before the handle is checked, so the check and the delete happen under the
// same hold of the lock.
void graphicsUnregisterResource(void* resource) {
  auto lock = quorvane::lockInteropObjects();
  destroy(quorvane::checkInteropObject(resource, "resource"));
}

// The stream is drained and the device fetched before the lock is taken, so the lock is not held
// during the wait. Each handle is then checked and mapped in order, and the call stops with an
// error at the first bad one.
void graphicsMapResources(unsigned count, void** resources, CUstream stream) {
  checkCount(count, resources);
  resolveStream(stream).synchronize();
  quorvane::Device& device = mappingDevice();
  auto lock = quorvane::lockInteropObjects();
  for (unsigned i = 0; i < count; ++i) quorvane::checkInteropObject(resources[i], "resource").map(device);
}

// Mirrors the map: the call waits on the stream, then checks and unmaps each handle under the
// lock.
void graphicsUnmapResources(unsigned count, void** resources, CUstream stream) {
  checkCount(count, resources);
  resolveStream(stream).synchronize();
  auto lock = quorvane::lockInteropObjects();
  for (unsigned i = 0; i < count; ++i) quorvane::checkInteropObject(resources[i], "resource").unmap();
}

void graphicsResourceGetMappedPointer(std::uint64_t* address, std::size_t* size, void* resource) {
  auto lock = quorvane::lockInteropObjects();
  writeMappedPointer(address, size, quorvane::checkInteropObject(resource, "resource"));
}

// Checks run in this order. The object must be mapped, then it must be backed by an array; an
// object without one gets cudaErrorInvalidResourceHandle. Last, only mip level 0 and array index 0
// are served.
void graphicsSubResourceGetMappedArray(cudaArray_t* array, void* resource, unsigned arrayIndex, unsigned mipLevel) {
  quorvane::checkNotNull(resource, "resource");
  quorvane::checkNotNull(array, "array");
  auto lock = quorvane::lockInteropObjects();
  InteropObject& object = quorvane::checkInteropObject(resource, "resource");
  if (!object.isMapped()) throw quorvane::ApiError(cudaErrorNotMapped, "%s", "Graphics resource is not mapped.");
  if (!object.array)
    throw quorvane::ApiError(cudaErrorInvalidResourceHandle, "%s", "Graphics resource is not an image.");
  if (mipLevel != 0) throw quorvane::ApiError(cudaErrorNotSupported, "%s", "Non-zero mipLevel is not implemented");
  if (arrayIndex != 0)
    throw quorvane::ApiError(cudaErrorNotSupported, "%s", "Non-zero arrayIndex is not implemented");
  *array = reinterpret_cast<cudaArray_t>(object.array.get());
}

// The flags are stored as given with no range check, but changing them on a mapped object is
// refused.
void graphicsResourceSetMapFlags(void* resource, unsigned flags) {
  auto lock = quorvane::lockInteropObjects();
  InteropObject& object = quorvane::checkInteropObject(resource, "resource");
  if (object.isMapped())
    throw quorvane::ApiError(cudaErrorUnknown, "%s", "Cannot set map flags while resource is mapped.");
  object.mapFlags = flags;
}

// deviceList must be 1, 2 or 3, and the count is always reported as 1. The GL context's device
// ordinal is written only when capacity is non-zero and devices is non-null, so a capacity of 0
// returns just the count.
void glGetDevices(unsigned* count, int* devices, unsigned capacity, unsigned deviceList) {
  quorvane::checkNotNull(count, "pCudaDeviceCount");
  if (deviceList < 1 || deviceList > 3) quorvane::refuseValue("invalid deviceList");
  const int ordinal = quorvane::getThreadGlContext()->findDevice();
  *count = 1;
  if (capacity != 0 && devices) devices[0] = ordinal;
}

// The new object stays in a unique_ptr until it is in the slot, so a throw from currentContext or
// glBufferSlot frees it. The swap happens under the context mutex, and the replaced object is
// destroyed only after that mutex is released, so the interop-object lock is never taken inside
// it.
void glRegisterBufferObject(unsigned buffer) {
  std::unique_ptr<InteropObject> object(quorvane::getThreadGlContext()->registerBuffer(buffer));
  quorvane::CUDAContext& context = currentContext();
  void* earlier = nullptr;
  {
    std::lock_guard<std::recursive_mutex> contextLock(context.mutex);
    void*& slot = context.glBufferSlot(buffer);
    earlier = std::exchange(slot, object.release());
  }
  // The name now names the new object: the one it replaces is unreachable.
  if (earlier) graphicsUnregisterResource(earlier);
}

// Removes the name from the current context's table and passes the handle that comes back to the
// checked, locked destroy.
void glUnregisterBufferObject(unsigned buffer) {
  graphicsUnregisterResource(currentContext().unregisterGlBuffer(buffer));
}

// The object is looked up by name before the wait and checked as a handle under the lock after it.
// The pointer and size are then read from the object just mapped.
void glMapBufferObject(std::uint64_t* address, std::size_t* size, unsigned buffer, bool onStream, CUstream stream) {
  void* resource = bufferObject(buffer);
  if (onStream)
    resolveStream(stream).synchronize();
  else
    currentContext().getLegacyStream()->synchronize();
  quorvane::Device& device = mappingDevice();
  auto lock = quorvane::lockInteropObjects();
  InteropObject& object = quorvane::checkInteropObject(resource, "buffer");
  object.map(device);
  writeMappedPointer(address, size, object);
}

// Same lookup, wait and lock order as the map, ending in an unmap.
void glUnmapBufferObject(unsigned buffer, bool onStream, CUstream stream) {
  void* resource = bufferObject(buffer);
  if (onStream)
    resolveStream(stream).synchronize();
  else
    currentContext().getLegacyStream()->synchronize();
  auto lock = quorvane::lockInteropObjects();
  quorvane::checkInteropObject(resource, "buffer").unmap();
}

// Resolves the GL name to its handle, then applies the general rule that flags cannot change while
// the object is mapped.
void glSetBufferObjectMapFlags(unsigned buffer, unsigned flags) {
  graphicsResourceSetMapFlags(bufferObject(buffer), flags);
}

} // namespace veldo::cuda
