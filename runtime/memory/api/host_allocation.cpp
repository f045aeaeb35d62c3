// Host and managed memory from the process's allocators, and the free of
// host memory.
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include <quorvane/library_context.h>

#include "context/context_use.h"
#include "context/cuda_context.h"
#include "foundation/capture_guard.h"
#include "foundation/initialized_context.h"
#include "device_api/device_lookup.h"
#include "memory/allocation_registry.h"
#include "memory/api/allocation_bodies.h"
#include "memory/process_allocators.h"

namespace veldo::cuda {
namespace {

constexpr std::uint64_t alignment = 16;
/// cudaHostAllocPortable | cudaHostAllocMapped | cudaHostAllocWriteCombined.
constexpr unsigned hostAllocFlagsEnd = 8;

/// From the process's size classes of `large`'s kind, recorded against the
/// calling thread's context. No device is involved.
std::uint64_t allocateProcessMemory(std::uint64_t size, quorvane::AddressKind small, quorvane::AddressKind medium,
                                    quorvane::AddressKind large) {
  quorvane::ProcessAllocators& allocators = quorvane::processAllocators();
  const quorvane::AllocatorSizeClasses classes{&allocators.allocator(small), smallClassLimitLog2,
                                               &allocators.allocator(medium), mediumClassLimitLog2};
  return quorvane::initializedLibraryContext().allocationRegistry->allocate(true, size, alignment, classes,
                                                                            allocators.allocator(large));
}

} // namespace

void mallocManaged(void** devPtr, std::size_t size, unsigned flags) {
  quorvane::checkNotCapturing("cudaMallocManaged");
  quorvane::checkNotNull(devPtr, "devPtr");
  if (flags != cudaMemAttachGlobal && flags != cudaMemAttachHost)
    throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "invalid flags");
  if (size == 0) {
    *devPtr = nullptr;
    return;
  }
  *devPtr = reinterpret_cast<void*>(allocateProcessMemory(size, quorvane::AddressKind::ManagedSmall,
                                                          quorvane::AddressKind::ManagedMedium,
                                                          quorvane::AddressKind::ManagedLarge));
}

void hostAlloc(void** pHost, std::size_t size, unsigned flags) {
  quorvane::checkNotCapturing("cudaHostAlloc");
  quorvane::checkNotNull(pHost, "pHost");
  if (flags >= hostAllocFlagsEnd) throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "invalid flags");
  if (size == 0) {
    *pHost = nullptr;
    return;
  }
  const std::uint64_t address = allocateProcessMemory(
      size, quorvane::AddressKind::HostSmall, quorvane::AddressKind::HostMedium, quorvane::AddressKind::HostLarge);
  if (quorvane::AllocationExtras* extras =
          quorvane::libraryContext()->allocationRegistry->getPointerInfo(address).extras)
    extras->hostAllocFlags = flags;
  *pHost = reinterpret_cast<void*>(address);
}

/// Host memory is shared by every context, so work of any of them may still
/// use it: each live context is waited for. Every stream is waited for
/// before a failure is reported; the first one is returned.
std::exception_ptr waitForAllContexts() {
  quorvane::LibraryContext& library = *quorvane::libraryContext();
  std::vector<quorvane::CUDAContext*> contexts;
  {
    std::lock_guard lock(library.contextsMutex);
    contexts.assign(library.contexts.begin(), library.contexts.end());
  }
  std::exception_ptr firstFailure;
  for (quorvane::CUDAContext* candidate : contexts) {
    std::optional<quorvane::ContextUse> context;
    try {
      context.emplace(quorvane::ContextUse::live(candidate));
    } catch (const quorvane::ApiError&) {
      continue; // destroyed meanwhile: its streams are gone with it
    }
    if (!(*context)->isBuilt()) continue;
    try {
      (*context)->synchronize();
    } catch (const quorvane::ApiError&) {
      if (!firstFailure) firstFailure = std::current_exception();
    }
  }
  return firstFailure;
}


void freeHost(void* ptr) {
  quorvane::checkNotCapturing("cudaFreeHost");
  if (!ptr) return;
  quorvane::LibraryContext& library = quorvane::initializedLibraryContext();
  // Copies queued before this call may still read or write the memory;
  // handing it back to its allocator under them would let a later
  // allocation receive their bytes.
  std::exception_ptr failure = waitForAllContexts();
  library.allocationRegistry->free(reinterpret_cast<std::uint64_t>(ptr));
  if (failure) std::rethrow_exception(failure);
}

} // namespace veldo::cuda
