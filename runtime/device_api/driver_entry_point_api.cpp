// The five entry points over the driver entry-point table: cuGetProcAddress
// (and _v2) on the driver side, cudaGetDriverEntryPoint (and _v2) and
// cudaGetDriverEntryPointByVersion on the runtime side.
//
// The runtime body checks the arguments and looks the name up; the driver
// entry points run it nested under their own frame, so a failure is reported
// once, as "cuGetProcAddress", and leaves the thread's last error alone.
// Unknown names and too-old versions are not failures: the status says why.
#include <functional>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/api_call.h"
#include "device_api/driver_entry_point_table.h"

namespace {

/// The version the runtime entry points without a version argument ask with.
constexpr std::uint32_t runtimeLookupVersion = 12090;

/// The arguments of one lookup. The frames take the body as a std::function:
/// capturing one pointer keeps it in the function's own storage, off the heap.
struct Lookup {
  const char* symbol;
  void** pfn;
  std::uint32_t version;
  std::uint64_t flags;
  std::uint32_t status = veldo::cuda::driverEntryPointNotFound;
};

void runLookup(Lookup& lookup) {
  if (!lookup.symbol || !lookup.pfn)
    throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "Symbol name or pointer address were null");
  veldo::cuda::lookupDriverEntryPoint(lookup.symbol, lookup.pfn, lookup.version, lookup.flags, &lookup.status);
}

cudaError runtimeLookup(Lookup& lookup) {
  std::function<void()> body = [state = &lookup] { runLookup(*state); };
  return quorvane::runApiCall("cudaGetDriverEntryPointByVersion", body, 1);
}

/// The driver frame around the runtime body, which runs nested.
cudaError driverLookup(Lookup& lookup) {
  std::function<void()> body = [state = &lookup] {
    if (cudaError code = runtimeLookup(*state)) throw quorvane::ApiError(code, "%s", "nested lookup failed");
  };
  return quorvane::runApiCall("cuGetProcAddress", body, 0);
}

template <typename Status> void report(const Lookup& lookup, Status* status) {
  if (status) *status = static_cast<Status>(lookup.status);
}

} // namespace

extern "C" {

QUORVANE_EXPORT CUresult cuGetProcAddress_v2(const char* symbol, void** pfn, int cudaVersion, cuuint64_t flags,
                                             CUdriverProcAddressQueryResult* symbolStatus) {
  Lookup lookup{symbol, pfn, static_cast<std::uint32_t>(cudaVersion), flags};
  cudaError code = driverLookup(lookup);
  if (code == cudaSuccess) report(lookup, symbolStatus);
  return static_cast<CUresult>(code);
}

QUORVANE_EXPORT CUresult cuGetProcAddress(const char* symbol, void** pfn, int cudaVersion, cuuint64_t flags) {
  Lookup lookup{symbol, pfn, static_cast<std::uint32_t>(cudaVersion), flags};
  if (cudaError code = driverLookup(lookup)) return static_cast<CUresult>(code);
  return lookup.status == veldo::cuda::driverEntryPointFound ? CUDA_SUCCESS : CUDA_ERROR_NOT_FOUND;
}

QUORVANE_EXPORT cudaError_t cudaGetDriverEntryPointByVersion(const char* symbol, void** funcPtr,
                                                             unsigned int cudaVersion, unsigned long long flags,
                                                             cudaDriverEntryPointQueryResult* driverStatus) {
  Lookup lookup{symbol, funcPtr, cudaVersion, flags};
  cudaError code = runtimeLookup(lookup);
  if (code == cudaSuccess) report(lookup, driverStatus);
  return code;
}

QUORVANE_EXPORT cudaError_t cudaGetDriverEntryPoint_v2(const char* symbol, void** funcPtr, unsigned long long flags,
                                                       cudaDriverEntryPointQueryResult* driverStatus) {
  return cudaGetDriverEntryPointByVersion(symbol, funcPtr, runtimeLookupVersion, flags, driverStatus);
}

QUORVANE_EXPORT cudaError_t cudaGetDriverEntryPoint(const char* symbol, void** funcPtr, unsigned long long flags) {
  return cudaGetDriverEntryPointByVersion(symbol, funcPtr, runtimeLookupVersion, flags, nullptr);
}

} // extern "C"
