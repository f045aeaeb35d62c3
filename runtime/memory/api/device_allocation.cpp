// Linear device memory: plain, pitched and 3D allocations, and their free.
#include <functional>

#include <quorvane/library_context.h>

#include "context/context_use.h"
#include "context/cuda_context.h"
#include "context/device.h"
#include "foundation/api_call.h"
#include "foundation/capture_guard.h"
#include "foundation/initialized_context.h"
#include "foundation/thread_state.h"
#include "device_api/device_lookup.h"
#include "memory/allocation_registry.h"
#include "memory/api/allocation_bodies.h"
#include "memory/device_allocators.h"

namespace veldo::cuda {
namespace {

// Plain allocations align to 16 bytes. Pitched ones align the base to 256 and round each row up to
// a multiple of 256, so every row starts on a 256-byte boundary.
constexpr std::uint64_t plainAlignment = 16;
constexpr std::uint64_t pitchAlignment = 256;

/// From the size classes of the current context's device, recorded against
/// that context.
std::uint64_t allocateDeviceMemory(std::uint64_t size, std::uint64_t alignment) {
  // The ContextUse keeps the current context for the whole call. The device's allocators are read
  // only after lazyInitialize has run.
  quorvane::ContextUse context = quorvane::ContextUse::current(quorvane::currentThreadState());
  quorvane::Device& device = *context->device;
  device.lazyInitialize();
  quorvane::DeviceAllocators& allocators = *device.allocators;
  // The two size classes each pair an allocator with a log2 limit. The large allocator is passed
  // separately to the registry, which records the allocation.
  const quorvane::AllocatorSizeClasses classes{
      &allocators.allocator(quorvane::AddressKind::DeviceSmall), smallClassLimitLog2,
      &allocators.allocator(quorvane::AddressKind::DeviceMedium), mediumClassLimitLog2};
  return quorvane::libraryContext()->allocationRegistry->allocate(
      true, size, alignment, classes, allocators.allocator(quorvane::AddressKind::DeviceLarge));
}

} // namespace

PitchedSize pitchedSize(std::uint64_t width, std::uint64_t height) {
  // Refusing widths within 255 of UINT64_MAX keeps the rounding addition from wrapping. A width of
  // 300 gives a pitch of 512, and 256 stays 256. If pitch times height overflows, the pitch is
  // still returned, with fits false.
  if (width > UINT64_MAX - (pitchAlignment - 1)) return {0, 0, false};
  const std::uint64_t pitch = (width + pitchAlignment - 1) & ~(pitchAlignment - 1);
  std::uint64_t size = 0;
  if (__builtin_mul_overflow(pitch, height, &size)) return {pitch, 0, false};
  return {pitch, size, true};
}

void malloc(void** devPtr, std::size_t size) {
  quorvane::checkNotCapturing("cudaMalloc");
  quorvane::checkNotNull(devPtr, "devPtr");
  *devPtr = nullptr;
  // *devPtr is cleared before the size test, so a zero-size request reports null without
  // allocating.
  if (size == 0) return;
  *devPtr = reinterpret_cast<void*>(allocateDeviceMemory(size, plainAlignment));
}

void mallocPitch(void** devPtr, std::size_t* pitch, std::size_t width, std::size_t height) {
  quorvane::checkNotCapturing("cudaMallocPitch");
  quorvane::checkNotNull(devPtr, "devPtr");
  quorvane::checkNotNull(pitch, "pitch");
  // An empty width or height writes a null pointer and a pitch of 0, with no size check and no
  // allocation.
  if (width == 0 || height == 0) {
    *devPtr = nullptr;
    *pitch = 0;
    return;
  }
  const PitchedSize pitched = pitchedSize(width, height);
  if (!pitched.fits)
    throw quorvane::ApiError(cudaErrorInvalidValue, "Pitched allocation of %zu rows of %zu bytes is too large", height,
                             width);
  *devPtr = reinterpret_cast<void*>(allocateDeviceMemory(pitched.size, pitchAlignment));
  *pitch = pitched.pitch;
}

void malloc3D(cudaPitchedPtr* pitchedDevPtr, cudaExtent extent) {
  quorvane::checkNotCapturing("cudaMalloc3D");
  quorvane::checkNotNull(pitchedDevPtr, "out");
  // xsize and ysize are written before the empty test, so even an empty extent reports its width
  // and height.
  pitchedDevPtr->xsize = extent.width;
  pitchedDevPtr->ysize = extent.height;
  if (extent.width == 0 || extent.height == 0 || extent.depth == 0) {
    pitchedDevPtr->ptr = nullptr;
    pitchedDevPtr->pitch = 0;
    return;
  }
  std::size_t rows = 0;
  // Slices are stored as height × depth rows of one pitched allocation; for example, height 4 and
  // depth 3 give 12 rows. An overflowing product is code 1.
  if (__builtin_mul_overflow(extent.height, extent.depth, &rows))
    throw quorvane::ApiError(cudaErrorInvalidValue, "Pitched allocation of %zu x %zu rows of %zu bytes is too large",
                             extent.height, extent.depth, extent.width);
  // mallocPitch writes straight into the caller's ptr and pitch fields, and it runs inside
  // runApiCall under the cudaMallocPitch name.
  std::function<void()> body = [&] { mallocPitch(&pitchedDevPtr->ptr, &pitchedDevPtr->pitch, extent.width, rows); };
  quorvane::runApiCall("cudaMallocPitch", body, 1);
}

void free(void* devPtr) {
  quorvane::checkNotCapturing("cudaFree");
  // A null pointer returns before the context is touched.
  if (!devPtr) return;
  {
    quorvane::ContextUse context = quorvane::ContextUse::current(quorvane::currentThreadState());
    // The current context is synchronized before the free. The inner scope releases the ContextUse
    // before the registry frees the address.
    context->synchronize();
  }
  quorvane::initializedLibraryContext().allocationRegistry->free(reinterpret_cast<std::uint64_t>(devPtr));
}

} // namespace veldo::cuda
