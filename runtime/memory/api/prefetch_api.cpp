// Prefetch, advice and discard entry points of both APIs. Advice and
// discards are accepted and ignored: without them memory simply stays
// where the kernel driver puts it.
#include <functional>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/api_call.h"
#include "engine/api/stream_handle.h"
#include "memory/api/prefetch.h"

namespace {

using veldo::cuda::PrefetchBatch;

// Runs discardAndPrefetch inside the shared call frame under apiName. runtimeApi is 1 for the
// runtime entry points and 0 for the driver ones, which cast the cudaError_t result to CUresult.
cudaError_t runBatch(const char* apiName, const PrefetchBatch& batch, unsigned long long flags, CUstream stream,
                     std::uint8_t runtimeApi) {
  // Capturing the batch by reference is enough because discardAndPrefetch copies every range into
  // its own records before it enqueues anything. The caller's arrays, including prefetchOne's
  // stack arrays, are therefore never read later.
  std::function<void()> body = [&] { veldo::cuda::discardAndPrefetch(batch, flags, stream); };
  return quorvane::runApiCall(apiName, body, runtimeApi);
}

// Runtime batches carry void* ranges in pointers and leave addresses null; PrefetchBatch::address
// picks the array by which of the two is set.
PrefetchBatch runtimeBatch(void** dptrs, size_t* sizes, size_t count, const cudaMemLocation* locations,
                           size_t* locationStarts, size_t locationCount) {
  return {dptrs, nullptr, sizes, count, locations, locationStarts, locationCount};
}

// Driver batches carry CUdeviceptr ranges in addresses. Their CUmemLocation records are read
// through the same PrefetchLocation layout as the runtime's.
PrefetchBatch driverBatch(CUdeviceptr* dptrs, size_t* sizes, size_t count, const CUmemLocation* locations,
                          size_t* locationStarts, size_t locationCount) {
  return {nullptr, dptrs, sizes, count, locations, locationStarts, locationCount};
}

/// One range to one location.
cudaError_t prefetchOne(const char* apiName, const void* devPtr, size_t count, const void* location,
                        unsigned long long flags, CUstream stream, std::uint8_t runtimeApi) {
  // A batch of one range and one location starting at index 0, so checkBatch's index rules hold
  // trivially. A null devPtr or a zero count still fails there when the library has xnack.
  const void* pointers[] = {devPtr};
  const size_t sizes[] = {count};
  const size_t starts[] = {0};
  return runBatch(apiName, {pointers, nullptr, sizes, 1, location, starts, 1}, flags, stream, runtimeApi);
}

/// The driver's CPU device (-1) is the host location.
cudaMemLocation locationOfDevice(int device) {
  // Any other value, including other negative numbers, becomes a device location whose id
  // buildRecords resolves through deviceAt.
  return device == -1 ? cudaMemLocation{cudaMemLocationTypeHost, -1}
                      : cudaMemLocation{cudaMemLocationTypeDevice, device};
}

// The per-thread wrappers below use this to turn the stream they receive into its per-thread form
// before forwarding.
CUstream perThreadFormOf(CUstream stream) { return veldo::cuda::perThread(stream); }

} // namespace

extern "C" {

QUORVANE_EXPORT cudaError_t cudaMemPrefetchBatchAsync(void** dptrs, size_t* sizes, size_t count,
                                                      cudaMemLocation* prefetchLocs, size_t* prefetchLocIdxs,
                                                      size_t numPrefetchLocs, unsigned long long flags,
                                                      cudaStream_t stream) {
  // The arrays are checked only when discardAndPrefetch reaches checkBatch, which comes after the
  // stream, the flags and the xnack test.
  return runBatch("cudaMemPrefetchBatchAsync",
                  runtimeBatch(dptrs, sizes, count, prefetchLocs, prefetchLocIdxs, numPrefetchLocs), flags, stream, 1);
}

/// The discard is not performed: the prefetch alone gives the same contents
/// at the new location, only without saving the copy.
QUORVANE_EXPORT cudaError_t cudaMemDiscardAndPrefetchBatchAsync(void** dptrs, size_t* sizes, size_t count,
                                                                cudaMemLocation* prefetchLocs, size_t* prefetchLocIdxs,
                                                                size_t numPrefetchLocs, unsigned long long flags,
                                                                cudaStream_t stream) {
  // Takes exactly the prefetch path of cudaMemPrefetchBatchAsync and differs only in the name it
  // reports.
  return runBatch("cudaMemDiscardAndPrefetchBatchAsync",
                  runtimeBatch(dptrs, sizes, count, prefetchLocs, prefetchLocIdxs, numPrefetchLocs), flags, stream, 1);
}

QUORVANE_EXPORT cudaError_t cudaMemPrefetchAsync_v2(const void* devPtr, size_t count, cudaMemLocation location,
                                                    unsigned int flags, cudaStream_t stream) {
  // Failures are reported under the batch entry point's name. The flags are passed through, so any
  // non-zero value fails with invalid value.
  return prefetchOne("cudaMemPrefetchBatchAsync", devPtr, count, &location, flags, stream, 1);
}

QUORVANE_EXPORT cudaError_t cudaMemPrefetchAsync(const void* devPtr, size_t count, int dstDevice, cudaStream_t stream) {
  // The legacy form passes flags 0 and reaches the frame through cudaMemPrefetchAsync_v2, so it
  // reports under the same name.
  return cudaMemPrefetchAsync_v2(devPtr, count, locationOfDevice(dstDevice), 0, stream);
}

// Returns success without entering the call frame, so unlike cuMemAdvise it makes no
// initialization check.
QUORVANE_EXPORT cudaError_t cudaMemAdvise(const void*, size_t, cudaMemoryAdvise, int) { return cudaSuccess; }

QUORVANE_EXPORT cudaError_t cudaMemAdvise_v2(const void*, size_t, cudaMemoryAdvise, cudaMemLocation) {
  return cudaSuccess;
}

QUORVANE_EXPORT cudaError_t cudaMemDiscardBatchAsync(void**, size_t*, size_t, unsigned long long,
                                                     cudaStream_t stream) {
  // Only the stream handle is checked. The ranges, the count and the flags are never read, so a
  // null array or non-zero flags still succeed.
  return quorvane::runApiCallInline("cudaMemDiscardBatchAsync", [&] { veldo::cuda::checkStreamHandle(stream); });
}

QUORVANE_EXPORT CUresult cuMemPrefetchAsync(CUdeviceptr devPtr, size_t count, CUdevice dstDevice, CUstream hStream) {
  // The location is built as a cudaMemLocation even on the driver path; prefetchOne takes it
  // untyped and reads it as two 32-bit fields. Flags are always 0 here.
  const cudaMemLocation location = locationOfDevice(dstDevice);
  return static_cast<CUresult>(
      prefetchOne("cuMemPrefetchAsync", reinterpret_cast<const void*>(devPtr), count, &location, 0, hStream, 0));
}

QUORVANE_EXPORT CUresult cuMemPrefetchAsync_v2(CUdeviceptr devPtr, size_t count, CUmemLocation location,
                                               unsigned int flags, CUstream hStream) {
  // The CUmemLocation is passed by address and read with the same layout as the runtime's. A
  // runtimeApi of 0 selects the driver flavour of the frame.
  return static_cast<CUresult>(
      prefetchOne("cuMemPrefetchAsync_v2", reinterpret_cast<const void*>(devPtr), count, &location, flags, hStream, 0));
}

QUORVANE_EXPORT CUresult cuMemPrefetchBatchAsync(CUdeviceptr* dptrs, size_t* sizes, size_t count,
                                                 CUmemLocation* prefetchLocs, size_t* prefetchLocIdxs,
                                                 size_t numPrefetchLocs, unsigned long long flags, CUstream hStream) {
  // Driver batch in the driver flavour of the frame; the cudaError_t result is cast to CUresult.
  return static_cast<CUresult>(
      runBatch("cuMemPrefetchBatchAsync",
               driverBatch(dptrs, sizes, count, prefetchLocs, prefetchLocIdxs, numPrefetchLocs), flags, hStream, 0));
}

QUORVANE_EXPORT CUresult cuMemDiscardAndPrefetchBatchAsync(CUdeviceptr* dptrs, size_t* sizes, size_t count,
                                                           CUmemLocation* prefetchLocs, size_t* prefetchLocIdxs,
                                                           size_t numPrefetchLocs, unsigned long long flags,
                                                           CUstream hStream) {
  // Same path as cuMemPrefetchBatchAsync under its own name, so no discard is performed.
  return static_cast<CUresult>(
      runBatch("cuMemDiscardAndPrefetchBatchAsync",
               driverBatch(dptrs, sizes, count, prefetchLocs, prefetchLocIdxs, numPrefetchLocs), flags, hStream, 0));
}

/// Advice and discards do nothing, after the frame's initialization check
/// (and the check of the discard's stream).
QUORVANE_EXPORT CUresult cuMemAdvise(CUdeviceptr, size_t, CUmem_advise, CUdevice) {
  return static_cast<CUresult>(quorvane::runApiCallInline("cuMemAdvise", [] {}));
}

QUORVANE_EXPORT CUresult cuMemAdvise_v2(CUdeviceptr, size_t, CUmem_advise, CUmemLocation) {
  return static_cast<CUresult>(quorvane::runApiCallInline("cuMemAdvise_v2", [] {}));
}

QUORVANE_EXPORT CUresult cuMemDiscardBatchAsync(CUdeviceptr*, size_t*, size_t, unsigned long long, CUstream hStream) {
  // Checks hStream as given, as the runtime form does; the other arguments are never read.
  return static_cast<CUresult>(
      quorvane::runApiCallInline("cuMemDiscardBatchAsync", [&] { veldo::cuda::checkStreamHandle(hStream); }));
}

// The per-thread forms: a 0 stream is the calling thread's default stream.
// The headers name them _ptsz; both names are exported.
#define QUORVANE_PREFETCH_PER_THREAD(suffix)                                                                           \
  QUORVANE_EXPORT cudaError_t cudaMemPrefetchBatchAsync##suffix(                                                       \
      void** d, size_t* s, size_t c, cudaMemLocation* l, size_t* i, size_t n, unsigned long long f, cudaStream_t st) { \
    return cudaMemPrefetchBatchAsync(d, s, c, l, i, n, f, perThreadFormOf(st));                                        \
  }                                                                                                                    \
  QUORVANE_EXPORT cudaError_t cudaMemDiscardAndPrefetchBatchAsync##suffix(                                             \
      void** d, size_t* s, size_t c, cudaMemLocation* l, size_t* i, size_t n, unsigned long long f, cudaStream_t st) { \
    return cudaMemDiscardAndPrefetchBatchAsync(d, s, c, l, i, n, f, perThreadFormOf(st));                              \
  }                                                                                                                    \
  QUORVANE_EXPORT cudaError_t cudaMemPrefetchAsync_v2##suffix(const void* p, size_t c, cudaMemLocation l,              \
                                                              unsigned int f, cudaStream_t st) {                       \
    return cudaMemPrefetchAsync_v2(p, c, l, f, perThreadFormOf(st));                                                   \
  }                                                                                                                    \
  QUORVANE_EXPORT cudaError_t cudaMemPrefetchAsync##suffix(const void* p, size_t c, int d, cudaStream_t st) {          \
    return cudaMemPrefetchAsync_v2(p, c, locationOfDevice(d), 0, perThreadFormOf(st));                                 \
  }                                                                                                                    \
  QUORVANE_EXPORT cudaError_t cudaMemDiscardBatchAsync##suffix(void** d, size_t* s, size_t c, unsigned long long f,   \
                                                               cudaStream_t st) {                                      \
    return cudaMemDiscardBatchAsync(d, s, c, f, perThreadFormOf(st));                                                  \
  }                                                                                                                    \
  QUORVANE_EXPORT CUresult cuMemPrefetchAsync##suffix(CUdeviceptr p, size_t c, CUdevice d, CUstream st) {              \
    return cuMemPrefetchAsync(p, c, d, perThreadFormOf(st));                                                           \
  }                                                                                                                    \
  QUORVANE_EXPORT CUresult cuMemPrefetchAsync_v2##suffix(CUdeviceptr p, size_t c, CUmemLocation l, unsigned int f,     \
                                                         CUstream st) {                                                \
    return cuMemPrefetchAsync_v2(p, c, l, f, perThreadFormOf(st));                                                     \
  }                                                                                                                    \
  QUORVANE_EXPORT CUresult cuMemPrefetchBatchAsync##suffix(CUdeviceptr* d, size_t* s, size_t c, CUmemLocation* l,      \
                                                           size_t* i, size_t n, unsigned long long f, CUstream st) {   \
    return cuMemPrefetchBatchAsync(d, s, c, l, i, n, f, perThreadFormOf(st));                                          \
  }                                                                                                                    \
  QUORVANE_EXPORT CUresult cuMemDiscardAndPrefetchBatchAsync##suffix(                                                  \
      CUdeviceptr* d, size_t* s, size_t c, CUmemLocation* l, size_t* i, size_t n, unsigned long long f, CUstream st) { \
    return cuMemDiscardAndPrefetchBatchAsync(d, s, c, l, i, n, f, perThreadFormOf(st));                                \
  }                                                                                                                    \
  QUORVANE_EXPORT CUresult cuMemDiscardBatchAsync##suffix(CUdeviceptr* d, size_t* s, size_t c, unsigned long long f,   \
                                                          CUstream st) {                                               \
    return cuMemDiscardBatchAsync(d, s, c, f, st);                                                                     \
  }

// Each expansion defines ten exported wrappers with the given suffix, and each forwards to an
// entry point above. Nine of them pass the stream through perThreadFormOf; the
// cuMemDiscardBatchAsync wrapper passes it as given. The _ptds and _ptsz names therefore behave
// alike.
QUORVANE_PREFETCH_PER_THREAD(_ptds)
QUORVANE_PREFETCH_PER_THREAD(_ptsz)

} // extern "C"
