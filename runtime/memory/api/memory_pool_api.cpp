// The memory-pool entry points of both APIs. Each runs its body inline under
// its own name; the driver structures have the runtime's layout.
#include <utility>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/api_call.h"
#include "memory/api/memory_pool_bodies.h"

namespace {

// Reinterprets a driver structure pointer as the runtime structure. The static_assert checks only
// that the sizes are equal, and the body relies on the two headers agreeing on layout. Constness
// is carried in `Runtime`, as in `asRuntime<const cudaMemPoolProps>`. A null driver pointer stays
// null, so the body's null check still reports it.
template <typename Runtime, typename Driver> Runtime* asRuntime(Driver* driver) {
  static_assert(sizeof(Runtime) == sizeof(Driver));
  return reinterpret_cast<Runtime*>(driver);
}

// Runs the body inline under the driver name and casts the runtime error code to CUresult, so the
// numeric codes of both APIs must coincide.
template <typename Body> CUresult driverCall(const char* apiName, Body&& body) {
  return static_cast<CUresult>(quorvane::runApiCallInline(apiName, std::forward<Body>(body)));
}

// A plain value cast: the driver and runtime allocation-type enumerators are taken to share their
// numbers.
cudaMemAllocationType runtimeType(CUmemAllocationType type) { return static_cast<cudaMemAllocationType>(type); }

/// Sharing pools and their allocations between processes is not available;
/// a pool given must still be a live one.
cudaError refuseSharing(const char* apiName, cudaMemPool_t pool = nullptr) {
  // The pool is checked before the refusal, so a null-named or destroyed pool reports its own
  // error rather than "not supported". Calls that pass no pool always end in
  // cudaErrorNotSupported.
  return quorvane::runApiCallInline(apiName, [&] {
    if (pool) veldo::cuda::checkLivePool(pool);
    throw quorvane::ApiError(cudaErrorNotSupported, "Not supported at the moment.");
  });
}

} // namespace

using namespace veldo::cuda;

extern "C" {

// Runtime API.

QUORVANE_EXPORT cudaError_t cudaMemPoolCreate(cudaMemPool_t* memPool, const cudaMemPoolProps* poolProps) {
  // The lambda captures by reference, which holds only because the body runs inline before this
  // call returns.
  return quorvane::runApiCallInline("cudaMemPoolCreate", [&] { memPoolCreate(memPool, poolProps); });
}

QUORVANE_EXPORT cudaError_t cudaMemPoolDestroy(cudaMemPool_t memPool) {
  return quorvane::runApiCallInline("cudaMemPoolDestroy", [&] { memPoolDestroy(memPool); });
}

QUORVANE_EXPORT cudaError_t cudaMemPoolSetAttribute(cudaMemPool_t memPool, cudaMemPoolAttr attr, void* value) {
  // The enum `attr` reaches the body as a numeric attribute code. An unknown code is ignored by
  // the getter but refused by the setter.
  return quorvane::runApiCallInline("cudaMemPoolSetAttribute", [&] { memPoolSetAttribute(memPool, attr, value); });
}

QUORVANE_EXPORT cudaError_t cudaMemPoolGetAttribute(cudaMemPool_t memPool, cudaMemPoolAttr attr, void* value) {
  return quorvane::runApiCallInline("cudaMemPoolGetAttribute", [&] { memPoolGetAttribute(memPool, attr, value); });
}

QUORVANE_EXPORT cudaError_t cudaMemPoolSetAccess(cudaMemPool_t memPool, const cudaMemAccessDesc* descList,
                                                 size_t count) {
  // A zero count returns early after a stale-pool check, and a null pool is allowed only in that
  // case.
  return quorvane::runApiCallInline("cudaMemPoolSetAccess", [&] { memPoolSetAccess(memPool, descList, count); });
}

QUORVANE_EXPORT cudaError_t cudaMemPoolGetAccess(cudaMemAccessFlags* flags, cudaMemPool_t memPool,
                                                 cudaMemLocation* location) {
  return quorvane::runApiCallInline("cudaMemPoolGetAccess", [&] { memPoolGetAccess(flags, memPool, location); });
}

QUORVANE_EXPORT cudaError_t cudaMemPoolTrimTo(cudaMemPool_t memPool, size_t minBytesToKeep) {
  // Trimming goes through a held reference to the pool's allocator, so a destroyed pool is
  // refused.
  return quorvane::runApiCallInline("cudaMemPoolTrimTo", [&] { memPoolTrimTo(memPool, minBytesToKeep); });
}

QUORVANE_EXPORT cudaError_t cudaMemGetDefaultMemPool(cudaMemPool_t* memPool, cudaMemLocation* location,
                                                     cudaMemAllocationType type) {
  // The default pool of a location is fixed, while the current pool below can be replaced through
  // cudaMemSetMemPool.
  return quorvane::runApiCallInline("cudaMemGetDefaultMemPool",
                                    [&] { memGetDefaultMemPool(memPool, location, type); });
}

QUORVANE_EXPORT cudaError_t cudaMemGetMemPool(cudaMemPool_t* memPool, cudaMemLocation* location,
                                              cudaMemAllocationType type) {
  return quorvane::runApiCallInline("cudaMemGetMemPool", [&] { memGetMemPool(memPool, location, type); });
}

QUORVANE_EXPORT cudaError_t cudaMemSetMemPool(cudaMemLocation* location, cudaMemAllocationType type,
                                              cudaMemPool_t memPool) {
  return quorvane::runApiCallInline("cudaMemSetMemPool", [&] { memSetMemPool(location, type, memPool); });
}

QUORVANE_EXPORT cudaError_t cudaDeviceGetDefaultMemPool(cudaMemPool_t* memPool, int device) {
  // The int ordinal is validated by the body through the device lookup, and the pinned allocation
  // type is assumed.
  return quorvane::runApiCallInline("cudaDeviceGetDefaultMemPool", [&] { deviceGetDefaultMemPool(memPool, device); });
}

QUORVANE_EXPORT cudaError_t cudaDeviceGetMemPool(cudaMemPool_t* memPool, int device) {
  return quorvane::runApiCallInline("cudaDeviceGetMemPool", [&] { deviceGetMemPool(memPool, device); });
}

QUORVANE_EXPORT cudaError_t cudaDeviceSetMemPool(int device, cudaMemPool_t memPool) {
  return quorvane::runApiCallInline("cudaDeviceSetMemPool", [&] { deviceSetMemPool(device, memPool); });
}

QUORVANE_EXPORT cudaError_t cudaMemPoolExportToShareableHandle(void*, cudaMemPool_t memPool,
                                                               cudaMemAllocationHandleType, unsigned int) {
  // The remaining arguments are ignored: only the pool is validated before refusing.
  return refuseSharing("cudaMemPoolExportToShareableHandle", memPool);
}

QUORVANE_EXPORT cudaError_t cudaMemPoolImportFromShareableHandle(cudaMemPool_t*, void*, cudaMemAllocationHandleType,
                                                                 unsigned int) {
  // No pool is passed, so this call always fails with cudaErrorNotSupported.
  return refuseSharing("cudaMemPoolImportFromShareableHandle");
}

QUORVANE_EXPORT cudaError_t cudaMemPoolExportPointer(cudaMemPoolPtrExportData*, void*) {
  return refuseSharing("cudaMemPoolExportPointer");
}

QUORVANE_EXPORT cudaError_t cudaMemPoolImportPointer(void**, cudaMemPool_t memPool, cudaMemPoolPtrExportData*) {
  return refuseSharing("cudaMemPoolImportPointer", memPool);
}

// Driver API.

QUORVANE_EXPORT CUresult cuMemPoolCreate(CUmemoryPool* pool, const CUmemPoolProps* poolProps) {
  // The driver props are read as the runtime struct, and the body copies them before creating the
  // pool.
  return driverCall("cuMemPoolCreate", [&] { memPoolCreate(pool, asRuntime<const cudaMemPoolProps>(poolProps)); });
}

QUORVANE_EXPORT CUresult cuMemPoolDestroy(CUmemoryPool pool) {
  return driverCall("cuMemPoolDestroy", [&] { memPoolDestroy(pool); });
}

QUORVANE_EXPORT CUresult cuMemPoolSetAttribute(CUmemoryPool pool, CUmemPool_attribute attr, void* value) {
  // The driver attribute enum reaches the same numeric switch as the runtime one, so both
  // numberings must agree.
  return driverCall("cuMemPoolSetAttribute", [&] { memPoolSetAttribute(pool, attr, value); });
}

QUORVANE_EXPORT CUresult cuMemPoolGetAttribute(CUmemoryPool pool, CUmemPool_attribute attr, void* value) {
  return driverCall("cuMemPoolGetAttribute", [&] { memPoolGetAttribute(pool, attr, value); });
}

QUORVANE_EXPORT CUresult cuMemPoolSetAccess(CUmemoryPool pool, const CUmemAccessDesc* map, size_t count) {
  return driverCall("cuMemPoolSetAccess",
                    [&] { memPoolSetAccess(pool, asRuntime<const cudaMemAccessDesc>(map), count); });
}

QUORVANE_EXPORT CUresult cuMemPoolGetAccess(CUmemAccess_flags* flags, CUmemoryPool memPool, CUmemLocation* location) {
  return driverCall("cuMemPoolGetAccess", [&] {
    // The flags output is reinterpreted as writable runtime flags, while the location is
    // reinterpreted as const.
    memPoolGetAccess(asRuntime<cudaMemAccessFlags>(flags), memPool, asRuntime<const cudaMemLocation>(location));
  });
}

QUORVANE_EXPORT CUresult cuMemPoolTrimTo(CUmemoryPool pool, size_t minBytesToKeep) {
  return driverCall("cuMemPoolTrimTo", [&] { memPoolTrimTo(pool, minBytesToKeep); });
}

QUORVANE_EXPORT CUresult cuMemGetDefaultMemPool(CUmemoryPool* pool_out, CUmemLocation* location,
                                                CUmemAllocationType type) {
  return driverCall("cuMemGetDefaultMemPool", [&] {
    // The allocation type is converted by value, while the location is converted by pointer
    // reinterpretation.
    memGetDefaultMemPool(pool_out, asRuntime<const cudaMemLocation>(location), runtimeType(type));
  });
}

QUORVANE_EXPORT CUresult cuMemGetMemPool(CUmemoryPool* pool, CUmemLocation* location, CUmemAllocationType type) {
  return driverCall("cuMemGetMemPool", [&] {
    memGetMemPool(pool, asRuntime<const cudaMemLocation>(location), runtimeType(type));
  });
}

QUORVANE_EXPORT CUresult cuMemSetMemPool(CUmemLocation* location, CUmemAllocationType type, CUmemoryPool pool) {
  return driverCall("cuMemSetMemPool", [&] {
    memSetMemPool(asRuntime<const cudaMemLocation>(location), runtimeType(type), pool);
  });
}

QUORVANE_EXPORT CUresult cuDeviceGetDefaultMemPool(CUmemoryPool* pool_out, CUdevice dev) {
  // CUdevice is taken as the device ordinal by the body.
  return driverCall("cuDeviceGetDefaultMemPool", [&] { deviceGetDefaultMemPool(pool_out, dev); });
}

QUORVANE_EXPORT CUresult cuDeviceGetMemPool(CUmemoryPool* pool, CUdevice dev) {
  return driverCall("cuDeviceGetMemPool", [&] { deviceGetMemPool(pool, dev); });
}

QUORVANE_EXPORT CUresult cuDeviceSetMemPool(CUdevice dev, CUmemoryPool pool) {
  return driverCall("cuDeviceSetMemPool", [&] { deviceSetMemPool(dev, pool); });
}

QUORVANE_EXPORT CUresult cuMemPoolExportToShareableHandle(void*, CUmemoryPool pool, CUmemAllocationHandleType,
                                                          unsigned long long) {
  // The runtime error from the refusal is cast to CUresult.
  return static_cast<CUresult>(refuseSharing("cuMemPoolExportToShareableHandle", pool));
}

QUORVANE_EXPORT CUresult cuMemPoolImportFromShareableHandle(CUmemoryPool*, void*, CUmemAllocationHandleType,
                                                            unsigned long long) {
  return static_cast<CUresult>(refuseSharing("cuMemPoolImportFromShareableHandle"));
}

QUORVANE_EXPORT CUresult cuMemPoolExportPointer(CUmemPoolPtrExportData*, CUdeviceptr) {
  return static_cast<CUresult>(refuseSharing("cuMemPoolExportPointer"));
}

QUORVANE_EXPORT CUresult cuMemPoolImportPointer(CUdeviceptr*, CUmemoryPool pool, CUmemPoolPtrExportData*) {
  // This is the last driver entry point. Like its runtime twin, it validates the pool before
  // refusing.
  return static_cast<CUresult>(refuseSharing("cuMemPoolImportPointer", pool));
}

} // extern "C"
