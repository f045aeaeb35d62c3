// Choosing the calling thread's device: set and get device, device flags,
// valid devices, device initialization, reset and synchronization.
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/api_call.h"
#include "foundation/capture_guard.h"
#include "context/device.h"
#include "context/device_seams.h"
#include "foundation/initialized_context.h"
#include "context/primary_context.h"
#include "device_api/context_api.h"
#include "device_api/context_api_support.h"
#include "memory/device_allocators.h"

namespace veldo::cuda {

using quorvane::ApiError;
using quorvane::CUDAContext;

// Shared by cuCtxSetFlags and cudaSetDeviceFlags. The flags go to two places: the calling thread's
// context keeps a copy under its mutex, and the device keeps an atomic copy, which is what
// getDeviceFlags reads.
void setDeviceFlags(unsigned int flags) {
  quorvane::checkNotCapturing("cudaSetDeviceFlags");
  quorvane::LibraryContext& library = quorvane::initializedLibraryContext();
  quorvane::ContextUse context = callingThreadContext();
  // The calling thread's context is resolved before this check, so a thread whose context cannot
  // be resolved fails on that first. Any value from 256 up is refused with cudaErrorNotSupported;
  // 255 passes.
  if (flags >= 256) throw ApiError(cudaErrorNotSupported, "%s", "unsupported flags");
  quorvane::Device& device = *library.getDevice(static_cast<int>(context->device->ordinal));
  {
    std::lock_guard<std::recursive_mutex> lock(context->mutex);
    context->deviceFlags = flags;
  }
  device.deviceFlags.store(flags, std::memory_order_relaxed);
}

// Reads the device's atomic copy, not the context's, so the result is the last value stored by
// setDeviceFlags or initDevice for that device. A null pointer fails before any context is
// resolved.
void getDeviceFlags(unsigned int* flags) {
  checkNotNull(flags, "flags");
  quorvane::ContextUse context = callingThreadContext();
  quorvane::LibraryContext& library = quorvane::initializedLibraryContext();
  *flags = library.getDevice(static_cast<int>(context->device->ordinal))->deviceFlags.load(std::memory_order_relaxed);
}

void initDevice(int device, unsigned int deviceFlags, unsigned int flags) {
  quorvane::LibraryContext& library = quorvane::initializedLibraryContext();
  // Only bit 0 of flags decides whether deviceFlags is stored. For example, flags 1 stores
  // deviceFlags, while flags 2 leaves the device's flags unchanged; either way the primary context
  // is then held.
  if (flags & 1) library.getDevice(device)->deviceFlags.store(deviceFlags, std::memory_order_relaxed);
  quorvane::holdForRuntime(*library.getPrimaryContext(device));
}

void setValidDevices(int* devices, int len) {
  quorvane::checkNotCapturing("cudaSetValidDevices");
  // Any context already current on this thread makes the call fail, even before the library is
  // initialized.
  if (quorvane::currentThreadState().currentContext)
    throw ApiError(cudaErrorSetOnActiveProcess, "%s",
                   "cudaSetValidDevices may not be used after using CUDA context APIs to make a "
                   "context current to this thread.");
  quorvane::LibraryContext& library = quorvane::initializedLibraryContext();
  // A negative len passes this test because of the len > 0 guard and is caught on the next line.
  // For example, with 4 devices, len 5 fails here and len -1 fails below. A len of 0 with null
  // devices reaches setValidDevices.
  if (len > 0 && static_cast<std::size_t>(len) > library.devices.size())
    throw ApiError(cudaErrorInvalidValue, "%s", "len is greater than the number of devices");
  if (len < 0) throw ApiError(cudaErrorInvalidValue, "%s", "len < 0");
  if (len > 0 && !devices) throw ApiError(cudaErrorInvalidValue, "%s", "len > 0 && devices == nullptr");
  library.setValidDevices(devices, static_cast<std::uint64_t>(len));
}

void deviceReset() {
  quorvane::checkNotCapturing("cudaDeviceReset");
  quorvane::LibraryContext& library = quorvane::initializedLibraryContext();
  quorvane::ThreadState& state = quorvane::currentThreadState();
  // The thread's cached primary context is reused only while it is active; otherwise the default
  // device's primary context is looked up and cached for later resets.
  CUDAContext* context = state.cachedPrimaryContext;
  if (!context || !context->isActive()) {
    context = library.getPrimaryContext(library.getDefaultDeviceIndex());
    state.cachedPrimaryContext = context;
  }
  // The device is resolved from the context before the reset, so the allocator release below works
  // on the device whose context was reset.
  quorvane::Device& device = *library.getDevice(static_cast<int>(context->device->ordinal));
  // The second argument tells the reset whether the context being reset is the one current on this
  // thread.
  quorvane::resetPrimaryContextOf(*context, state.currentContext == context);
  // The context's memory is freed; the blocks its allocations held, and
  // every other block the device's allocators keep unused, go back to the
  // driver, as a reset promises.
  if (quorvane::DeviceAllocators* set = device.memory->allocatorsIfSetUp()) {
    set->releaseUnusedDeviceBlocks();
    set->releaseUnusedHostBlocks();
  }
}

} // namespace veldo::cuda

extern "C" {

// The driver's context bodies, in frames of their own: a runtime call's
// failure is the thread's last error, which the driver calls keep.
QUORVANE_EXPORT cudaError_t cudaGetDevice(int* device) {
  return quorvane::runApiCallInline("cudaGetDevice", [&] { veldo::cuda::ctxGetDevice(device, nullptr); });
}

QUORVANE_EXPORT cudaError_t cudaSetDevice(int device) {
  return quorvane::runApiCallInline("cudaSetDevice",
                                    [&] { quorvane::currentThreadState().setDevice(device); });
}

QUORVANE_EXPORT cudaError_t cudaInitDevice(int device, unsigned int deviceFlags, unsigned int flags) {
  return quorvane::runApiCallInline("cudaInitDevice",
                                    [&] { veldo::cuda::initDevice(device, deviceFlags, flags); });
}

QUORVANE_EXPORT CUresult cuCtxSetFlags(unsigned int flags) {
  // The runtime body's cudaError is cast to CUresult as is, with no mapping between the two code
  // sets.
  return static_cast<CUresult>(
      quorvane::runApiCallInline("cuCtxSetFlags", [&] { veldo::cuda::setDeviceFlags(flags); }));
}

QUORVANE_EXPORT cudaError_t cudaSetDeviceFlags(unsigned int flags) {
  return quorvane::runApiCallInline("cudaSetDeviceFlags", [&] { veldo::cuda::setDeviceFlags(flags); });
}

QUORVANE_EXPORT CUresult cuCtxGetFlags(unsigned int* flags) {
  return static_cast<CUresult>(
      quorvane::runApiCallInline("cuCtxGetFlags", [&] { veldo::cuda::getDeviceFlags(flags); }));
}

QUORVANE_EXPORT cudaError_t cudaGetDeviceFlags(unsigned int* flags) {
  return quorvane::runApiCallInline("cudaGetDeviceFlags", [&] { veldo::cuda::getDeviceFlags(flags); });
}

QUORVANE_EXPORT cudaError_t cudaChooseDevice(int* device, const cudaDeviceProp*) {
  // A current device that cannot be resolved must still reach the caller as
  // a result code, so this runs in a frame.
  return quorvane::runApiCallInline("cudaChooseDevice", [&] {
    // The cudaDeviceProp argument is never read. The answer is always the calling thread's current
    // device.
    veldo::cuda::checkNotNull(device, "device");
    *device = static_cast<int>(veldo::cuda::callingThreadContext()->device->ordinal);
  });
}

QUORVANE_EXPORT cudaError_t cudaSetValidDevices(int* device_arr, int len) {
  return quorvane::runApiCallInline("cudaSetValidDevices",
                                    [&] { veldo::cuda::setValidDevices(device_arr, len); });
}

QUORVANE_EXPORT cudaError_t cudaDeviceReset(void) {
  return quorvane::runApiCallInline("cudaDeviceReset", [] { veldo::cuda::deviceReset(); });
}

// Delegates to cudaDeviceReset entirely, so a failure is reported under the name
// "cudaDeviceReset".
QUORVANE_EXPORT cudaError_t cudaThreadExit(void) { return cudaDeviceReset(); }

QUORVANE_EXPORT cudaError_t cudaDeviceSynchronize(void) {
  return quorvane::runApiCallInline("cudaDeviceSynchronize", [] { veldo::cuda::ctxSynchronize(nullptr); });
}

QUORVANE_EXPORT cudaError_t cudaThreadSynchronize(void) {
  // Runs the same body as cudaDeviceSynchronize, but reports failures under its own name.
  return quorvane::runApiCallInline("cudaThreadSynchronize", [] { veldo::cuda::ctxSynchronize(nullptr); });
}

} // extern "C"
