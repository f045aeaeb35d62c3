// Context limits and configuration: the printf FIFO size (the only limit
// with an effect), cache and shared-memory configuration, stream priorities,
// execution affinity and the RDMA flush, the rest answered with fixed values.
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/api_call.h"
#include "foundation/capture_guard.h"
#include "context/device.h"
#include "foundation/initialized_context.h"
#include "device_api/context_api_support.h"

namespace veldo::cuda {

using quorvane::ApiError;

namespace {

// Both APIs' limit enumerations are cast to int and matched against these values.
enum Limit : int {
  StackSize = 0,
  PrintfFifoSize = 1,
  MallocHeapSize = 2,
  SyncDepth = 3,
  PendingLaunchCount = 4,
  MaxL2FetchGranularity = 5,
  PersistingL2CacheSize = 6,
};

// Used for limits that are known but have no effect, so that they can be told apart from unknown
// limits by their message.
[[noreturn]] void throwNotImplemented() {
  throw ApiError(cudaErrorInvalidValue, "%s", "limit not implemented");
}

[[noreturn]] void throwUnknown() { throw ApiError(cudaErrorInvalidValue, "%s", "unknown limit"); }

} // namespace

// Reads the limit from the calling thread's current context.
void deviceGetLimit(size_t* pValue, int limit) {
  checkNotNull(pValue, "pValue");
  quorvane::ContextUse context = callingThreadContext();
  switch (limit) {
  case PrintfFifoSize: {
    // The context's mutex guards printfBufferSize, so a concurrent set is never seen half done.
    std::lock_guard<std::recursive_mutex> lock(context->mutex);
    *pValue = context->printfBufferSize;
    return;
  }
  // Both L2 limits are refused when read, even though deviceSetLimit accepts them.
  case StackSize: case MallocHeapSize: case SyncDepth: case PendingLaunchCount:
  case MaxL2FetchGranularity: case PersistingL2CacheSize:
    throwNotImplemented();
  default:
    throwUnknown();
  }
}

void deviceSetLimit(int limit, size_t value) {
  // Refused while a stream capture is active, before the context is even looked up.
  quorvane::checkNotCapturing("cudaDeviceSetLimit");
  quorvane::ContextUse context = callingThreadContext();
  switch (limit) {
  case PrintfFifoSize: {
    std::lock_guard<std::recursive_mutex> lock(context->mutex);
    // resizePrintfBuffer gets the current header address and the old size, and returns the size
    // that is then stored.
    context->printfBufferSize = quorvane::CUDAContext::resizePrintfBuffer(
        *context.get(), context->printfHeaderAddress(), context->printfBufferSize, value);
    return;
  }
  // Accepted and dropped: a later read of either limit still fails as not implemented.
  case MaxL2FetchGranularity: case PersistingL2CacheSize:
    return;
  case StackSize: case MallocHeapSize: case SyncDepth: case PendingLaunchCount:
    throwNotImplemented();
  default:
    throwUnknown();
  }
}

void getExecAffinity(CUexecAffinityParam* pExecAffinity, CUexecAffinityType type) {
  // The type is checked before the pointer, so an unsupported type with a null pointer reports
  // cudaErrorNotSupported.
  if (type != CU_EXEC_AFFINITY_TYPE_SM_COUNT)
    throw ApiError(cudaErrorNotSupported, "%s", "Unsupported context execution affiniy parameter type");
  checkNotNull(pExecAffinity, "pExecAffinity");
  quorvane::ContextUse context = callingThreadContext();
  quorvane::LibraryContext& library = quorvane::initializedLibraryContext();
  // The context's device is looked up again by its ordinal, through the library context, for its
  // attribute table.
  quorvane::Device& device = *library.getDevice(static_cast<int>(context->device->ordinal));
  // The multiprocessor count as the attribute table answers it, which is not
  // the compute-unit count on every architecture.
  unsigned int multiprocessors = device.getAttribute(CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT);
  // The type is written back together with the value, so the whole parameter is filled.
  pExecAffinity->type = CU_EXEC_AFFINITY_TYPE_SM_COUNT;
  pExecAffinity->param.smCount.val = multiprocessors;
}

} // namespace veldo::cuda

extern "C" {

QUORVANE_EXPORT cudaError_t cudaDeviceGetLimit(size_t* pValue, enum cudaLimit limit) {
  return quorvane::runApiCallInline("cudaDeviceGetLimit",
                                    [&] { veldo::cuda::deviceGetLimit(pValue, static_cast<int>(limit)); });
}

QUORVANE_EXPORT CUresult cuCtxGetLimit(size_t* pvalue, CUlimit limit) {
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuCtxGetLimit", [&] { veldo::cuda::deviceGetLimit(pvalue, static_cast<int>(limit)); }));
}

QUORVANE_EXPORT cudaError_t cudaDeviceSetLimit(enum cudaLimit limit, size_t value) {
  return quorvane::runApiCallInline("cudaDeviceSetLimit",
                                    [&] { veldo::cuda::deviceSetLimit(static_cast<int>(limit), value); });
}

QUORVANE_EXPORT CUresult cuCtxSetLimit(CUlimit limit, size_t value) {
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuCtxSetLimit", [&] { veldo::cuda::deviceSetLimit(static_cast<int>(limit), value); }));
}

// The thread forms simply forward to the device forms.
QUORVANE_EXPORT cudaError_t cudaThreadGetLimit(size_t* pValue, enum cudaLimit limit) {
  return cudaDeviceGetLimit(pValue, limit);
}

QUORVANE_EXPORT cudaError_t cudaThreadSetLimit(enum cudaLimit limit, size_t value) {
  return cudaDeviceSetLimit(limit, value);
}

QUORVANE_EXPORT cudaError_t cudaDeviceGetCacheConfig(enum cudaFuncCache* pCacheConfig) {
  // Checked directly, without runApiCallInline; every context reports cudaFuncCachePreferNone.
  if (!pCacheConfig) return cudaErrorInvalidValue;
  *pCacheConfig = cudaFuncCachePreferNone;
  return cudaSuccess;
}

QUORVANE_EXPORT CUresult cuCtxGetCacheConfig(CUfunc_cache* pconfig) {
  if (!pconfig) return CUDA_ERROR_INVALID_VALUE;
  *pconfig = CU_FUNC_CACHE_PREFER_NONE;
  return CUDA_SUCCESS;
}

QUORVANE_EXPORT cudaError_t cudaThreadGetCacheConfig(enum cudaFuncCache* pCacheConfig) {
  return cudaDeviceGetCacheConfig(pCacheConfig);
}

// Any value is accepted and ignored, as in the other two setters.
QUORVANE_EXPORT cudaError_t cudaDeviceSetCacheConfig(enum cudaFuncCache) { return cudaSuccess; }

QUORVANE_EXPORT CUresult cuCtxSetCacheConfig(CUfunc_cache) { return CUDA_SUCCESS; }

QUORVANE_EXPORT cudaError_t cudaThreadSetCacheConfig(enum cudaFuncCache) { return cudaSuccess; }

// Always answers four-byte banks, whatever was set.
QUORVANE_EXPORT cudaError_t cudaDeviceGetSharedMemConfig(enum cudaSharedMemConfig* pConfig) {
  return quorvane::runApiCallInline("cudaDeviceGetSharedMemConfig", [&] {
    veldo::cuda::checkNotNull(pConfig, "pConfig");
    *pConfig = cudaSharedMemBankSizeFourByte;
  });
}

QUORVANE_EXPORT cudaError_t cudaDeviceSetSharedMemConfig(enum cudaSharedMemConfig config) {
  return quorvane::runApiCallInline("cudaDeviceSetSharedMemConfig", [&] {
    // The cast makes a negative value huge: -1 becomes 4294967295, which is at least 3 and so
    // refused; 0, 1 and 2 are accepted and ignored.
    if (static_cast<unsigned>(config) >= 3)
      throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "unknown config");
  });
}

QUORVANE_EXPORT CUresult cuCtxGetSharedMemConfig(CUsharedconfig* pConfig) {
  // The driver forms go through the runtime forms, relying on the two shared-memory configuration
  // types having the same values.
  return static_cast<CUresult>(cudaDeviceGetSharedMemConfig(reinterpret_cast<cudaSharedMemConfig*>(pConfig)));
}

QUORVANE_EXPORT CUresult cuCtxSetSharedMemConfig(CUsharedconfig config) {
  return static_cast<CUresult>(cudaDeviceSetSharedMemConfig(static_cast<cudaSharedMemConfig>(config)));
}

// The range is [0, 0], so there is a single priority; a null output is skipped rather than
// refused.
QUORVANE_EXPORT cudaError_t cudaDeviceGetStreamPriorityRange(int* leastPriority, int* greatestPriority) {
  if (leastPriority) *leastPriority = 0;
  if (greatestPriority) *greatestPriority = 0;
  return cudaSuccess;
}

QUORVANE_EXPORT CUresult cuCtxGetStreamPriorityRange(int* leastPriority, int* greatestPriority) {
  return static_cast<CUresult>(cudaDeviceGetStreamPriorityRange(leastPriority, greatestPriority));
}

// Only the SM-count affinity type is answered; the driver result is the cast runtime code.
QUORVANE_EXPORT CUresult cuCtxGetExecAffinity(CUexecAffinityParam* pExecAffinity, CUexecAffinityType type) {
  return static_cast<CUresult>(quorvane::runApiCallInline(
      "cuCtxGetExecAffinity", [&] { veldo::cuda::getExecAffinity(pExecAffinity, type); }));
}

QUORVANE_EXPORT cudaError_t cudaDeviceFlushGPUDirectRDMAWrites(enum cudaFlushGPUDirectRDMAWritesTarget,
                                                               enum cudaFlushGPUDirectRDMAWritesScope) {
  // A no-op inside a call frame, which still checks the target and scope no further.
  return quorvane::runApiCallInline("cudaDeviceFlushGPUDirectRDMAWrites", [] {});
}

// Reached only through the driver entry-point table, so not exported.
CUresult cuFlushGPUDirectRDMAWrites(CUflushGPUDirectRDMAWritesTarget, CUflushGPUDirectRDMAWritesScope) {
  return static_cast<CUresult>(quorvane::runApiCallInline("cuFlushGPUDirectRDMAWrites", [] {}));
}

} // extern "C"
