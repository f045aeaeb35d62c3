// Free and total memory of the current context's device.
//
// Free memory counts what the kernel driver still has plus what the
// device's application allocators have committed but not handed out: those
// bytes are as available to the application as the driver's.
#include <algorithm>
#include <cstdint>
#include <functional>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "context/context_use.h"
#include "foundation/api_call.h"
#include "context/cuda_context.h"
#include "context/cuda_context_registry.h"
#include "context/device.h"
#include "foundation/thread_state.h"
#include "memory/device_allocators.h"
#include "memory/memory_allocator.h"
#include "memory/memory_primitives.h"

namespace veldo::cuda {

void memGetInfo(std::size_t* free, std::size_t* total) {
  // Held for the call: the context's device is read, and it must not be
  // destroyed meanwhile.
  quorvane::ContextUse context = quorvane::ContextUse::current(quorvane::currentThreadState());
  quorvane::Device& device = *context->device;
  if (free) {
    device.lazyInitialize();
    std::uint64_t bytes = quorvane::getAgentFreeMemory(device.agent);
    for (quorvane::AddressKind kind : {quorvane::AddressKind::DeviceLarge, quorvane::AddressKind::DeviceSmall,
                                       quorvane::AddressKind::DeviceMedium})
      bytes += device.allocators->allocator(kind).getUnusedCommittedSize();
    *free = bytes;
  }
  if (total) *total = device.globalMemorySize;
}

} // namespace veldo::cuda

extern "C" {

QUORVANE_EXPORT cudaError_t cudaMemGetInfo(size_t* free, size_t* total) {
  std::function<void()> body = [=] { veldo::cuda::memGetInfo(free, total); };
  return quorvane::runApiCall("cudaMemGetInfo", body, 1);
}

QUORVANE_EXPORT CUresult cuMemGetInfo_v2(size_t* free, size_t* total) {
  std::function<void()> body = [=] { veldo::cuda::memGetInfo(free, total); };
  return static_cast<CUresult>(quorvane::runApiCall("cuMemGetInfo", body, 0));
}

/// The 32-bit form: results saturate; a failure leaves both outputs alone.
QUORVANE_EXPORT CUresult cuMemGetInfo(unsigned int* free, unsigned int* total) {
  std::size_t wideFree = 0;
  std::size_t wideTotal = 0;
  std::function<void()> body = [&] { veldo::cuda::memGetInfo(&wideFree, &wideTotal); };
  auto result = static_cast<CUresult>(quorvane::runApiCall("cuMemGetInfo", body, 0));
  if (result != CUDA_SUCCESS) return result;
  constexpr std::size_t largest = 4294967295u;
  if (free) *free = static_cast<unsigned int>(std::min(wideFree, largest));
  if (total) *total = static_cast<unsigned int>(std::min(wideTotal, largest));
  return result;
}

} // extern "C"
