// Pinning application host memory, and the host-memory queries.
#include <cstdint>

#include <quorvane/library_context.h>

#include "context/context_use.h"
#include "context/cuda_context.h"
#include "context/device.h"
#include "context/device_seams.h"
#include "foundation/capture_guard.h"
#include "foundation/initialized_context.h"
#include "foundation/thread_state.h"
#include "device_api/device_lookup.h"
#include "memory/allocation_registry.h"
#include "memory/api/allocation_bodies.h"

namespace veldo::cuda {
namespace {

/// Portable, mapped, I/O memory, read-only.
constexpr unsigned hostRegisterFlagsEnd = 16;

// Looks up the registry record for an address, using the pointer's numeric value as the key and
// reaching the registry through the initialized library context.
quorvane::PointerInfo pointerInfoOf(const void* address) {
  return quorvane::initializedLibraryContext().allocationRegistry->getPointerInfo(
      reinterpret_cast<std::uint64_t>(address));
}

/// Whether `device` reaches memory of `owner` through enabled peer access.
bool reachesThroughPeer(quorvane::Device& owner, quorvane::Device& device) {
  // No link between the two devices means no peer path, so the answer is false without
  // initializing `device`.
  quorvane::PeerLink* link = quorvane::peerLinkOf(owner, device);
  if (!link) return false;
  device.lazyInitialize();
  // Any nonzero enable count counts as reachable: two enables followed by one disable leave 1, so
  // the memory is still reachable.
  return link->enableCount.load(std::memory_order_acquire) != 0;
}

} // namespace

// The checks run in a fixed order: capture, then null pointer, then flags. The flags pass when
// below 16, which is any mix of the four low bits; for example 5 is accepted and 16 is refused as
// an invalid value.
void hostRegister(void* ptr, std::size_t size, unsigned flags) {
  quorvane::checkNotCapturing("cudaHostRegister");
  quorvane::checkNotNull(ptr, "ptr");
  if (flags >= hostRegisterFlagsEnd) throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "invalid flags");
  quorvane::LibraryContext& library = quorvane::initializedLibraryContext();
  // The pin goes to the memory of the current context's device, whose use is held for the length
  // of the call.
  quorvane::ContextUse context = quorvane::ContextUse::current(quorvane::currentThreadState());
  // The registry refuses sizes with the top bit set, which also keeps
  // address + size from wrapping: user addresses stay far below 2^63.
  library.allocationRegistry->pin(*context->device->memory, true, static_cast<std::int64_t>(size),
                                  reinterpret_cast<std::uint64_t>(ptr),
                                  quorvane::HostMemoryFlags{quorvane::HostCoherence::Coherent, 0, 0, 0});
}

// Unpinning is keyed by the exact address given, after the same capture and null checks as
// registration.
void hostUnregister(void* ptr) {
  quorvane::checkNotCapturing("cudaHostUnregister");
  quorvane::checkNotNull(ptr, "ptr");
  quorvane::initializedLibraryContext().allocationRegistry->unpin(reinterpret_cast<std::uint64_t>(ptr));
}

// Checks `pDevice` and `flags` before `pHost`, so a null host pointer still needs a valid output
// and zero flags, and then yields null without error.
void hostGetDevicePointer(void** pDevice, void* pHost, unsigned flags) {
  quorvane::checkNotNull(pDevice, "pDevice");
  if (flags != 0) throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "flags != 0");
  if (!pHost) {
    *pDevice = nullptr;
    return;
  }
  const quorvane::PointerInfo info = pointerInfoOf(pHost);
  quorvane::ContextUse context = quorvane::ContextUse::current(quorvane::currentThreadState());
  quorvane::Device& device = *context->device;
  // Device and host addresses are the same number wherever the memory is
  // reachable; unreachable memory gives a null pointer, not an error.
  void* reachable = nullptr;
  // Three cases can reach the memory: it belongs to the current device's memory; it is
  // unassociated and its type lies past ReservedAddress in the enum; or it is another device's
  // local memory and the current device reaches it through an enabled peer link.
  if (info.associated && info.associated == device.memory.get())
    reachable = pHost;
  else if (!info.associated && info.type > quorvane::PointerMemoryType::ReservedAddress)
    reachable = pHost;
  else if (info.deviceLocal) {
    // The owner is found from the ordinal stored in the device-local record.
    quorvane::Device& owner = quorvane::deviceAt(quorvane::initializedLibraryContext(), info.deviceLocal->ordinal);
    if (reachesThroughPeer(owner, device)) reachable = pHost;
  }
  *pDevice = reachable;
}

// A device pointer is refused before an unknown one, and registered memory without extras reports
// flags 0.
void hostGetFlags(unsigned* pFlags, void* pHost) {
  quorvane::checkNotCapturing("cudaHostGetFlags");
  quorvane::checkNotNull(pFlags, "pFlags");
  quorvane::checkNotNull(pHost, "pHost");
  const quorvane::PointerInfo info = pointerInfoOf(pHost);
  if (info.deviceLocal)
    throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "device pointer passed to cudaHostGetFlags()");
  if (info.type == quorvane::PointerMemoryType::Unknown)
    throw quorvane::ApiError(
        cudaErrorInvalidValue, "%s",
        "pointer that was not allocated/registered with GPU APIs was passed to cudaHostGetFlags()");
  *pFlags = info.extras ? info.extras->hostAllocFlags : 0;
}

} // namespace veldo::cuda
