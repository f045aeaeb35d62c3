#include "interop/interop_object.h"

#include <quorvane/device_library.h>
#include <quorvane/library_context.h>

#include "context/device.h"
#include "context/device_seams.h"
#include "foundation/api_error.h"
#include "foundation/file_descriptor.h"
#include "foundation/initialized_context.h"
#include "interop/mapped_surface.h"
#include "memory/allocation_registry.h"
#include "memory/cuda_array.h"
#include "memory/memory_primitives.h"

namespace quorvane {
namespace {

AllocationRegistry& registry() { return *initializedLibraryContext().allocationRegistry; }

/// Releases an import, for a mapping that failed or is torn down with its
/// object; a failure of the driver changes nothing the caller can mend.
void dropImport(std::uint64_t base) noexcept {
  try {
    unregisterGraphicsResource(base);
  } catch (const ApiError&) {
  }
}

/// A tiled image's copies reach as far as its layout's last block: a buffer
/// that ends before it would have them read and write past its end.
void requireLayoutInsideBuffer(const Device& device, const MappedSurface& surface, std::uint64_t width,
                               std::uint64_t height, const ExportedGlObject& exported, std::uint64_t bufferSize) {
  // Only the device library knows the layouts; a device without one makes
  // no tiled copy at all.
  const DeviceLibraryBase* library = device.deviceLibrary;
  if (!library) return;
  const ArraySwizzle& swizzle = surface.swizzle;
  const std::uint64_t layoutBytes =
      library->tiledSurfaceBytes(device, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                 swizzle.wordA, swizzle.log2ElementSize, swizzle.mode);
  if (layoutBytes > bufferSize - exported.offset)
    throw ApiError(cudaErrorInvalidGraphicsContext,
                   "Tiled GL image's layout (%llu bytes at offset %llu) does not fit its %llu-byte buffer",
                   static_cast<unsigned long long>(layoutBytes), static_cast<unsigned long long>(exported.offset),
                   static_cast<unsigned long long>(bufferSize));
}

} // namespace

std::unique_lock<std::mutex> lockInteropObjects() {
  static std::mutex* mutex = new std::mutex();  // used until the process ends
  return std::unique_lock<std::mutex>(*mutex);
}

InteropObject& checkInteropObject(const void* handle, const char* argument) {
  checkNotNull(handle, argument);
  return checkHandle<InteropObject>(handle, argument);
}

InteropObject::~InteropObject() {
  releaseArray();
  if (!isMapped()) return;
  registry().removeInteropMemory(mappedAddress);
  dropImport(importBase);
}

void InteropObject::map(Device& device) {
  if (isMapped()) throw ApiError(cudaErrorAlreadyMapped, "%s", "Graphics resource is already mapped.");
  ExportedGlObject exported = exportResource();
  FileDescriptor fd(exported.fd);
  const GraphicsResource imported = registerGraphicsResource(fd.get(), *device.memory);
  fd.close();
  try {
    MappedSurface surface;
    if (isImage) {
      surface = describeMappedSurface(*device.isa, format, width, height, imported.metadata, imported.metadataSize);
      exported.size = surface.size;
    }
    // What the export names must lie inside what was imported, or kernels
    // and copies would reach past the mapping.
    if (exported.offset > imported.size || exported.size > imported.size - exported.offset)
      throw ApiError(cudaErrorInvalidGraphicsContext,
                     "Exported GL object (%llu bytes at offset %llu) does not fit its %llu-byte buffer",
                     static_cast<unsigned long long>(exported.size),
                     static_cast<unsigned long long>(exported.offset),
                     static_cast<unsigned long long>(imported.size));
    // A tiled image's blocks lie past its texels' bytes: its memory is the
    // rest of the buffer, which bounds what its copies may reach.
    if (isImage && surface.swizzle.mode != 0) {
      requireLayoutInsideBuffer(device, surface, width, height, exported, imported.size);
      exported.size = imported.size - exported.offset;
    }
    const std::uint64_t address = imported.address + exported.offset;
    if (exported.size > static_cast<std::uint64_t>(INT64_MAX))
      throw ApiError(cudaErrorInvalidValue, "Requested interop memory size has size_t MSB as 1.");
    registry().addInteropMemory(address, static_cast<std::int64_t>(exported.size), *device.memory);
    if (isImage) {
      try {
        array = makeSurfaceArray(address, width, height, format, surface);
      } catch (...) {
        registry().removeInteropMemory(address);
        throw;
      }
      registerArray(*array);
    }
    importBase = imported.address;
    mappedAddress = address;
    mappedSize = exported.size;
  } catch (...) {
    dropImport(imported.address);
    throw;
  }
}

void InteropObject::unmap() {
  if (!isMapped()) throw ApiError(cudaErrorNotMapped, "%s", "Graphics resource is not mapped.");
  releaseArray();
  unregisterGraphicsResource(importBase);
  registry().removeInteropMemory(mappedAddress);
  mappedAddress = 0;
  importBase = 0;
  mappedSize = 0;
}

void InteropObject::releaseArray() noexcept {
  if (!array) return;
  unregisterArray(*array);
  array.reset();
}

} // namespace quorvane
