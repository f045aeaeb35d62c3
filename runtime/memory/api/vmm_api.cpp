// The driver's virtual memory management: address reservations, physical
// allocation handles mapped into them, access rights and granularity, and
// shareable handles.
//
// Access rights are not modelled (every mapping is readable and writable
// from every device), the granularity is one page, and shareable handles
// are not supported: export and import refuse with code 801 rather than hand
// out a handle that carries nothing.
#include <cstdint>

#include <cuda.h>
#include <quorvane/export.h>

#include "foundation/api_call.h"
#include "foundation/capture_guard.h"
#include "foundation/initialized_context.h"
#include "device_api/device_lookup.h"
#include "memory/allocation_registry.h"
#include "memory/memory_primitives.h"
#include "memory/physical_memory_handle.h"
#include "memory/virtual_address_mappings.h"

namespace veldo::cuda {
namespace {

using quorvane::ApiError;
using quorvane::checkNotNull;
using quorvane::PhysicalMemoryHandle;

/// Every mapping and reservation is placed on pages.
constexpr std::uint64_t granularity = quorvane::pageSize;

// Being [[noreturn]] lets a switch case end in refuse with no break or fall-through. Every refusal
// made here is cudaErrorInvalidValue, which the entry points cast to CUresult.
[[noreturn]] void refuse(const char* text) { throw ApiError(cudaErrorInvalidValue, "%s", text); }

void checkNoFlags(unsigned long long flags) {
  // No flag bits are accepted, so any non-zero value is refused.
  if (flags != 0) refuse("flags != 0");
}

// Reservations, mappings and runtime allocations share this one registry. That is why addressFree
// can tell them apart by the pointer type it looks up.
quorvane::AllocationRegistry& mappingRegistry() { return *quorvane::initializedLibraryContext().allocationRegistry; }

/// A handle the application holds; one it released (or never had) is
/// refused with code 400.
PhysicalMemoryHandle& handleOf(CUmemGenericAllocationHandle handle) {
  // A null handle value is refused as a null argument. A non-null value the application does not
  // hold is then refused as an invalid handle.
  checkNotNull(PhysicalMemoryHandle::fromValue(handle), "handle");
  PhysicalMemoryHandle* held = PhysicalMemoryHandle::heldByApplication(handle);
  if (!held) quorvane::refuseHandle("handle", quorvane::HandleKind::allocationHandle);
  return *held;
}

void addressReserve(CUdeviceptr* ptr, size_t size, size_t alignment, CUdeviceptr addr, unsigned long long flags) {
  // Capture is checked before anything else, so a call during capture fails even when its
  // arguments are bad.
  quorvane::checkNotCapturing("cuMemAddressReserve");
  // Checked first: a reservation with nowhere to put its address would
  // never be freed.
  checkNotNull(ptr, "ptr");
  checkNoFlags(flags);
  // alignment & (alignment - 1) is 0 for 0 and for powers of two. Example: 8 & 7 is 0 and passes,
  // while 12 & 11 is 8 and is refused.
  if (alignment & (alignment - 1)) refuse("alignment is not a power of 2");
  // Any power of two up to a page is already met by page placement. A larger one gets
  // not-supported rather than invalid value.
  if (alignment > granularity) throw ApiError(cudaErrorNotSupported, "%s", "alignment is too big");
  *ptr = mappingRegistry().reserveAddressRange(false, static_cast<std::int64_t>(size), addr);
}

void addressFree(CUdeviceptr ptr, size_t size) {
  checkNotNull(reinterpret_cast<const void*>(ptr), "ptr");
  quorvane::checkNotCapturing("cuMemAddressFree");
  quorvane::AllocationRegistry& allocations = mappingRegistry();
  // The lookup decides what kind of memory the address is; only a reservation may be freed here.
  const quorvane::PointerInfo info = allocations.getPointerInfo(ptr);
  switch (info.type) {
  // Each refusal throws, so no case falls into the next.
  case quorvane::PointerMemoryType::Unknown: refuse("ptr is unknown");
  case quorvane::PointerMemoryType::PinnedHost: refuse("ptr points to pinned memory");
  case quorvane::PointerMemoryType::RuntimeAllocation: refuse("ptr points to allocation");
  case quorvane::PointerMemoryType::ReservedAddress: break;
  }
  // The size must equal the whole reservation; freeing part of one is refused.
  if (info.size != size) refuse("The allocation pointed to by ptr has different size from size");
  allocations.freeAddressRange(ptr);
}

void create(CUmemGenericAllocationHandle* handle, size_t size, const CUmemAllocationProp* prop,
            unsigned long long flags) {
  quorvane::checkNotCapturing("cuMemCreate");
  checkNotNull(handle, "handle");
  // The zero size is checked before prop, which decides which message a call with both faults
  // gets.
  if (size == 0) refuse("size == 0");
  checkNotNull(prop, "prop");
  checkNoFlags(flags);
  // Only pinned allocations placed on a device are accepted.
  if (prop->type != CU_MEM_ALLOCATION_TYPE_PINNED) refuse("prop->type != CU_MEM_ALLOCATION_TYPE_PINNED");
  if (prop->location.type != CU_MEM_LOCATION_TYPE_DEVICE)
    refuse("prop->location.type != CU_MEM_LOCATION_TYPE_DEVICE");
  // The result is unused; the call is made for its check of prop->location.id.
  quorvane::deviceAt(quorvane::initializedLibraryContext(), prop->location.id);
  *handle = (new PhysicalMemoryHandle(size, *prop))->value();
}

void release(CUmemGenericAllocationHandle handle) {
  quorvane::checkNotCapturing("cuMemRelease");
  // Of two releases of one reference, the second is refused.
  if (!handleOf(handle).releaseByApplication(mappingRegistry()))
    quorvane::refuseHandle("handle", quorvane::HandleKind::allocationHandle);
}

void retainAllocationHandle(CUmemGenericAllocationHandle* handle, void* addr) {
  checkNotNull(handle, "handle");
  checkNotNull(addr, "addr");
  PhysicalMemoryHandle& retained =
      quorvane::retainMappedHandle(mappingRegistry(), reinterpret_cast<std::uintptr_t>(addr));
  // The added application reference makes the returned value one the application holds. A later
  // cuMemRelease of that value drops it again.
  retained.addApplicationReference();
  *handle = retained.value();
}

/// The properties the handle was created with.
void allocationPropertiesFromHandle(CUmemAllocationProp* prop, CUmemGenericAllocationHandle handle) {
  // prop is checked before the handle.
  checkNotNull(prop, "prop");
  *prop = handleOf(handle).properties();
}

void map(CUdeviceptr ptr, size_t size, size_t offset, CUmemGenericAllocationHandle handle,
         unsigned long long flags) {
  quorvane::checkNotCapturing("cuMemMap");
  checkNotNull(reinterpret_cast<const void*>(ptr), "ptr");
  if (size == 0) refuse("size == 0");
  // The handle is checked before the flags, so an invalid handle is reported ahead of non-zero
  // flags.
  PhysicalMemoryHandle& mapped = handleOf(handle);
  checkNoFlags(flags);
  // The handle places size bytes starting at offset within its physical allocation at ptr in the
  // shared registry.
  mapped.map(mappingRegistry(), ptr, size, offset);
}

void unmap(CUdeviceptr ptr, size_t size) {
  quorvane::checkNotCapturing("cuMemUnmap");
  // A zero size returns before the pointer check, so cuMemUnmap(0, 0) succeeds.
  if (size == 0) return;
  checkNotNull(reinterpret_cast<const void*>(ptr), "ptr");
  // Removes whatever mappings lie in the range; the reservation itself stays.
  quorvane::unmapMappings(mappingRegistry(), ptr, size);
}

void getAccess(unsigned long long* flags) {
  quorvane::checkNotCapturing("cuMemGetAccess");
  // The location and pointer are ignored, so every address reports read and write access.
  checkNotNull(flags, "flags");
  *flags = CU_MEM_ACCESS_FLAGS_PROT_READWRITE;
}

void allocationGranularity(size_t* out) {
  quorvane::checkNotCapturing("cuMemGetAllocationGranularity");
  // The error names the driver's parameter "granularity". The properties and option are ignored,
  // so every allocation type gets one page.
  checkNotNull(out, "granularity");
  *out = granularity;
}

void exportToShareableHandle(void* shareableHandle, CUmemGenericAllocationHandle handle) {
  checkNotNull(shareableHandle, "shareableHandle");
  // The handle is validated first, so a bad handle reports 400 and only a held one reaches the 801
  // refusal.
  handleOf(handle);
  throw ApiError(cudaErrorNotSupported, "%s", "Exporting allocation handles is not supported.");
}

/// The output gets the null handle, so a caller that ignores the result
/// maps nothing with it.
void importFromShareableHandle(CUmemGenericAllocationHandle* handle, void* osHandle) {
  checkNotNull(handle, "handle");
  // Null arguments report invalid value before the not-supported refusal.
  checkNotNull(osHandle, "osHandle");
  *handle = 0;
  throw ApiError(cudaErrorNotSupported, "%s", "Importing allocation handles is not supported.");
}

} // namespace
} // namespace veldo::cuda

extern "C" {

QUORVANE_EXPORT CUresult cuMemAddressReserve(CUdeviceptr* ptr, size_t size, size_t alignment, CUdeviceptr addr,
                                             unsigned long long flags) {
  // The driver entry points in this block run their body inline and cast its cudaError_t to
  // CUresult.
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuMemAddressReserve", [&] { veldo::cuda::addressReserve(ptr, size, alignment, addr, flags); }));
}

QUORVANE_EXPORT CUresult cuMemAddressFree(CUdeviceptr ptr, size_t size) {
  return static_cast<CUresult>(
      quorvane::runApiCallInline("cuMemAddressFree", [&] { veldo::cuda::addressFree(ptr, size); }));
}

QUORVANE_EXPORT CUresult cuMemCreate(CUmemGenericAllocationHandle* handle, size_t size,
                                     const CUmemAllocationProp* prop, unsigned long long flags) {
  return static_cast<CUresult>(
      quorvane::runApiCallInline("cuMemCreate", [&] { veldo::cuda::create(handle, size, prop, flags); }));
}

QUORVANE_EXPORT CUresult cuMemRelease(CUmemGenericAllocationHandle handle) {
  // A second release of the same reference fails inside release, not here.
  return static_cast<CUresult>(quorvane::runApiCallInline("cuMemRelease", [&] { veldo::cuda::release(handle); }));
}

QUORVANE_EXPORT CUresult cuMemRetainAllocationHandle(CUmemGenericAllocationHandle* handle, void* addr) {
  // Each successful retain needs its own cuMemRelease.
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuMemRetainAllocationHandle", [&] { veldo::cuda::retainAllocationHandle(handle, addr); }));
}

QUORVANE_EXPORT CUresult cuMemGetAllocationPropertiesFromHandle(CUmemAllocationProp* prop,
                                                                CUmemGenericAllocationHandle handle) {
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuMemGetAllocationPropertiesFromHandle", [&] { veldo::cuda::allocationPropertiesFromHandle(prop, handle); }));
}

QUORVANE_EXPORT CUresult cuMemMap(CUdeviceptr ptr, size_t size, size_t offset, CUmemGenericAllocationHandle handle,
                                  unsigned long long flags) {
  return static_cast<CUresult>(
      quorvane::runApiCallInline("cuMemMap", [&] { veldo::cuda::map(ptr, size, offset, handle, flags); }));
}

QUORVANE_EXPORT CUresult cuMemUnmap(CUdeviceptr ptr, size_t size) {
  return static_cast<CUresult>(quorvane::runApiCallInline("cuMemUnmap", [&] { veldo::cuda::unmap(ptr, size); }));
}

/// Access rights are not modelled: nothing to check or record, so not even
/// the frame runs.
QUORVANE_EXPORT CUresult cuMemSetAccess(CUdeviceptr, size_t, const CUmemAccessDesc*, size_t) { return CUDA_SUCCESS; }

QUORVANE_EXPORT CUresult cuMemGetAccess(unsigned long long* flags, const CUmemLocation*, CUdeviceptr) {
  // The location and address arguments are never read.
  return static_cast<CUresult>(quorvane::runApiCallInline("cuMemGetAccess", [&] { veldo::cuda::getAccess(flags); }));
}

QUORVANE_EXPORT CUresult cuMemGetAllocationGranularity(size_t* granularity, const CUmemAllocationProp*,
                                                       CUmemAllocationGranularity_flags) {
  // The properties and the granularity option are never read.
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuMemGetAllocationGranularity", [&] { veldo::cuda::allocationGranularity(granularity); }));
}

QUORVANE_EXPORT CUresult cuMemExportToShareableHandle(void* shareableHandle, CUmemGenericAllocationHandle handle,
                                                      CUmemAllocationHandleType, unsigned long long) {
  // The handle type and flags are never read.
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuMemExportToShareableHandle", [&] { veldo::cuda::exportToShareableHandle(shareableHandle, handle); }));
}

QUORVANE_EXPORT CUresult cuMemImportFromShareableHandle(CUmemGenericAllocationHandle* handle, void* osHandle,
                                                        CUmemAllocationHandleType) {
  // The handle type is never read.
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuMemImportFromShareableHandle", [&] { veldo::cuda::importFromShareableHandle(handle, osHandle); }));
}

} // extern "C"
