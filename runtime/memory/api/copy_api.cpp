// The runtime API's copy entry points with their per-thread names. The copy
// kind is accepted and ignored: the stream finds the direction from the
// addresses, and the peer copies' device numbers likewise.
#include <functional>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/api_call.h"
#include "engine/api/stream_handle.h"
#include "memory/api/copy_bodies.h"

namespace {

// Runs a body through quorvane::runApiCall under the given API name. Every caller in this file
// passes a lambda that captures by value ([=]), so the closure carries its own copies of the
// pointers, sizes and stream handle, not references to the exported function's parameters.
// Wrapping it in std::function hands runApiCall one type-erased callable, whatever the lambda's
// own type is.
template <typename Body> cudaError_t shared(const char* apiName, Body&& body) {
  // std::forward moves an rvalue lambda into the std::function and copies an lvalue one; either
  // way the captured arguments travel with it.
  std::function<void()> closure(std::forward<Body>(body));
  return quorvane::runApiCall(apiName, closure, 1);
}

// Hands the body straight to quorvane::runApiCallInline with no std::function in between. Its
// callers capture by reference ([&]), so the body reads the exported function's own parameters and
// locals, which exist only until that function returns.
template <typename Body> cudaError_t inlineCall(const char* apiName, Body&& body) {
  return quorvane::runApiCallInline(apiName, std::forward<Body>(body));
}

// Stream handles for the synchronous copies: 1 for the unsuffixed exports and 2 for the _ptds
// ones. These are the values the CUDA runtime headers give cudaStreamLegacy and
// cudaStreamPerThread. The copy bodies receive them as ordinary CUstream values.
const CUstream legacyStream = reinterpret_cast<CUstream>(1);
const CUstream perThreadStream = reinterpret_cast<CUstream>(2);

using veldo::cuda::perThread;

// Overloads picked by descriptor type, so driverCopy3D's one template turns either driver
// descriptor into the runtime's cudaMemcpy3DParms at compile time. The plain descriptor goes
// through convertMemcpy3DDescriptor and the peer one through convertMemcpy3DPeerDescriptor.
cudaMemcpy3DParms converted(const CUDA_MEMCPY3D* d) { return veldo::cuda::convertMemcpy3DDescriptor(d); }
cudaMemcpy3DParms converted(const CUDA_MEMCPY3D_PEER* d) { return veldo::cuda::convertMemcpy3DPeerDescriptor(d); }

/// The driver's three-dimensional copies, plain and peer.
template <typename Descriptor>
CUresult driverCopy3D(const char* apiName, const Descriptor* pCopy, CUstream stream, bool async) {
  // inlineCall yields a cudaError_t, but the driver exports return CUresult, so the value is cast
  // to that type before it is returned.
  return static_cast<CUresult>(inlineCall(apiName, [&] {
    // The conversion runs inside the body, not before inlineCall, so it is run and reported under
    // apiName just like the copy. p lives on the body's stack, and copyMemory3D receives its
    // address while it is still alive.
    const cudaMemcpy3DParms p = converted(pCopy);
    veldo::cuda::copyMemory3D(&p, stream, async);
  }));
}

} // namespace

extern "C" {

// Each expansion defines the synchronous runtime copies for one suffix, all on the fixed stream
// handle and all passing false as the asynchronous flag. The cudaMemcpyKind and the peer device
// numbers are unnamed parameters and are never read, so cudaMemcpyPeer runs the same body as
// cudaMemcpy. cudaMemcpyPeer reports under the name cudaMemcpy, and the one-dimensional array
// copies report under their 2D siblings' names while running the byte-run bodies. Both symbol
// directions pass the user pointer first; the last flag is false for FromSymbol and true for
// ToSymbol, whose src has its const cast away.
#define QUORVANE_SYNC_COPIES(suffix, handle)                                                                         \
  QUORVANE_EXPORT cudaError_t cudaMemcpy##suffix(void* dst, const void* src, size_t count, cudaMemcpyKind) {        \
    return shared("cudaMemcpy", [=] { veldo::cuda::copyMemory1D(dst, src, count, handle, false); });                 \
  }                                                                                                                  \
  QUORVANE_EXPORT cudaError_t cudaMemcpyPeer##suffix(void* dst, int, const void* src, int, size_t count) {          \
    return shared("cudaMemcpy", [=] { veldo::cuda::copyMemory1D(dst, src, count, handle, false); });                 \
  }                                                                                                                  \
  QUORVANE_EXPORT cudaError_t cudaMemcpy2D##suffix(void* dst, size_t dpitch, const void* src, size_t spitch,        \
                                                   size_t width, size_t height, cudaMemcpyKind) {                    \
    return shared("cudaMemcpy2D",                                                                                    \
                  [=] { veldo::cuda::copyMemory2D(dst, dpitch, src, spitch, width, height, handle, false); });       \
  }                                                                                                                  \
  QUORVANE_EXPORT cudaError_t cudaMemcpy2DToArray##suffix(cudaArray_t dst, size_t wOffset, size_t hOffset,         \
                                                          const void* src, size_t spitch, size_t width,             \
                                                          size_t height, cudaMemcpyKind) {                           \
    return shared("cudaMemcpy2DToArray", [=] {                                                                       \
      veldo::cuda::copyMemory2DToArray(dst, wOffset, hOffset, src, spitch, width, height, handle, false);           \
    });                                                                                                              \
  }                                                                                                                  \
  QUORVANE_EXPORT cudaError_t cudaMemcpyToArray##suffix(cudaArray_t dst, size_t wOffset, size_t hOffset,           \
                                                        const void* src, size_t count, cudaMemcpyKind) {             \
    return shared("cudaMemcpy2DToArray", [=] {                                                                       \
      veldo::cuda::copyMemoryToArray(dst, wOffset, hOffset, src, count, handle, false);                             \
    });                                                                                                              \
  }                                                                                                                  \
  QUORVANE_EXPORT cudaError_t cudaMemcpy2DFromArray##suffix(void* dst, size_t dpitch, cudaArray_const_t src,        \
                                                            size_t wOffset, size_t hOffset, size_t width,            \
                                                            size_t height, cudaMemcpyKind) {                         \
    return shared("cudaMemcpy2DFromArray", [=] {                                                                     \
      veldo::cuda::copyMemory2DFromArray(dst, dpitch, src, wOffset, hOffset, width, height, handle, false);         \
    });                                                                                                              \
  }                                                                                                                  \
  QUORVANE_EXPORT cudaError_t cudaMemcpyFromArray##suffix(void* dst, cudaArray_const_t src, size_t wOffset,         \
                                                          size_t hOffset, size_t count, cudaMemcpyKind) {            \
    return shared("cudaMemcpy2DFromArray", [=] {                                                                     \
      veldo::cuda::copyMemoryFromArray(dst, src, wOffset, hOffset, count, handle, false);                           \
    });                                                                                                              \
  }                                                                                                                  \
  QUORVANE_EXPORT cudaError_t cudaMemcpy2DArrayToArray##suffix(cudaArray_t dst, size_t wOffsetDst,                  \
                                                               size_t hOffsetDst, cudaArray_const_t src,             \
                                                               size_t wOffsetSrc, size_t hOffsetSrc, size_t width,   \
                                                               size_t height, cudaMemcpyKind) {                      \
    return shared("cudaMemcpy2DArrayToArray", [=] {                                                                  \
      veldo::cuda::copyMemory2DArrayToArray(dst, wOffsetDst, hOffsetDst, src, wOffsetSrc, hOffsetSrc, width, height, \
                                            handle, false);                                                          \
    });                                                                                                              \
  }                                                                                                                  \
  QUORVANE_EXPORT cudaError_t cudaMemcpyArrayToArray##suffix(cudaArray_t dst, size_t wOffsetDst, size_t hOffsetDst, \
                                                             cudaArray_const_t src, size_t wOffsetSrc,               \
                                                             size_t hOffsetSrc, size_t count, cudaMemcpyKind) {      \
    return shared("cudaMemcpy2DArrayToArray", [=] {                                                                  \
      veldo::cuda::copyMemoryArrayToArray(dst, wOffsetDst, hOffsetDst, src, wOffsetSrc, hOffsetSrc, count, handle,   \
                                          false);                                                                    \
    });                                                                                                              \
  }                                                                                                                  \
  QUORVANE_EXPORT cudaError_t cudaMemcpy3DPeer##suffix(const cudaMemcpy3DPeerParms* p) {                            \
    return shared("cudaMemcpy3DPeer", [=] {                                                                          \
      const cudaMemcpy3DParms converted = veldo::cuda::convertMemcpy3DPeer(p);                                       \
      veldo::cuda::copyMemory3D(&converted, handle, false);                                                          \
    });                                                                                                              \
  }                                                                                                                  \
  QUORVANE_EXPORT cudaError_t cudaMemcpyFromSymbol##suffix(void* dst, const void* symbol, size_t count,             \
                                                           size_t offset, cudaMemcpyKind) {                          \
    return shared("cudaMemcpyFromSymbol",                                                                            \
                  [=] { veldo::cuda::copySymbolMemory(dst, symbol, count, offset, handle, false, false); });         \
  }                                                                                                                  \
  QUORVANE_EXPORT cudaError_t cudaMemcpyToSymbol##suffix(const void* symbol, const void* src, size_t count,         \
                                                         size_t offset, cudaMemcpyKind) {                            \
    return shared("cudaMemcpyToSymbol", [=] {                                                                        \
      veldo::cuda::copySymbolMemory(const_cast<void*>(src), symbol, count, offset, handle, false, true);            \
    });                                                                                                              \
  }

// Two expansions: the unsuffixed names on legacyStream and the _ptds names on perThreadStream. The
// asynchronous macro that follows does not fix a handle. It applies a map to the caller's stream:
// the identity for the unsuffixed names, and perThread for both _ptds and _ptsz. Its bodies pass
// true where these pass false.
QUORVANE_SYNC_COPIES(, legacyStream)
QUORVANE_SYNC_COPIES(_ptds, perThreadStream)

#define QUORVANE_ASYNC_COPIES(suffix, map)                                                                           \
  QUORVANE_EXPORT cudaError_t cudaMemcpyAsync##suffix(void* dst, const void* src, size_t count, cudaMemcpyKind,     \
                                                      cudaStream_t stream) {                                         \
    return shared("cudaMemcpyAsync", [=] { veldo::cuda::copyMemory1D(dst, src, count, map(stream), true); });        \
  }                                                                                                                  \
  QUORVANE_EXPORT cudaError_t cudaMemcpyPeerAsync##suffix(void* dst, int, const void* src, int, size_t count,       \
                                                          cudaStream_t stream) {                                     \
    return shared("cudaMemcpyAsync", [=] { veldo::cuda::copyMemory1D(dst, src, count, map(stream), true); });        \
  }                                                                                                                  \
  QUORVANE_EXPORT cudaError_t cudaMemcpy2DAsync##suffix(void* dst, size_t dpitch, const void* src, size_t spitch,   \
                                                        size_t width, size_t height, cudaMemcpyKind,                 \
                                                        cudaStream_t stream) {                                       \
    return shared("cudaMemcpy2DAsync", [=] {                                                                         \
      veldo::cuda::copyMemory2D(dst, dpitch, src, spitch, width, height, map(stream), true);                         \
    });                                                                                                              \
  }                                                                                                                  \
  QUORVANE_EXPORT cudaError_t cudaMemcpy2DToArrayAsync##suffix(cudaArray_t dst, size_t wOffset, size_t hOffset,    \
                                                               const void* src, size_t spitch, size_t width,        \
                                                               size_t height, cudaMemcpyKind, cudaStream_t stream) { \
    return shared("cudaMemcpy2DToArrayAsync", [=] {                                                                  \
      veldo::cuda::copyMemory2DToArray(dst, wOffset, hOffset, src, spitch, width, height, map(stream), true);       \
    });                                                                                                              \
  }                                                                                                                  \
  QUORVANE_EXPORT cudaError_t cudaMemcpyToArrayAsync##suffix(cudaArray_t dst, size_t wOffset, size_t hOffset,      \
                                                             const void* src, size_t count, cudaMemcpyKind,         \
                                                             cudaStream_t stream) {                                  \
    return shared("cudaMemcpy2DToArrayAsync", [=] {                                                                  \
      veldo::cuda::copyMemoryToArray(dst, wOffset, hOffset, src, count, map(stream), true);                         \
    });                                                                                                              \
  }                                                                                                                  \
  QUORVANE_EXPORT cudaError_t cudaMemcpyFromArrayAsync##suffix(void* dst, cudaArray_const_t src, size_t wOffset,    \
                                                               size_t hOffset, size_t count, cudaMemcpyKind,         \
                                                               cudaStream_t stream) {                                \
    return shared("cudaMemcpy2DFromArrayAsync", [=] {                                                                \
      veldo::cuda::copyMemoryFromArray(dst, src, wOffset, hOffset, count, map(stream), true);                       \
    });                                                                                                              \
  }                                                                                                                  \
  QUORVANE_EXPORT cudaError_t cudaMemcpy3DPeerAsync##suffix(const cudaMemcpy3DPeerParms* p, cudaStream_t stream) {  \
    return shared("cudaMemcpy3DPeerAsync", [=] {                                                                     \
      const cudaMemcpy3DParms converted = veldo::cuda::convertMemcpy3DPeer(p);                                       \
      veldo::cuda::copyMemory3D(&converted, map(stream), true);                                                      \
    });                                                                                                              \
  }                                                                                                                  \
  QUORVANE_EXPORT cudaError_t cudaMemcpyFromSymbolAsync##suffix(void* dst, const void* symbol, size_t count,        \
                                                                size_t offset, cudaMemcpyKind, cudaStream_t stream) { \
    return shared("cudaMemcpyFromSymbolAsync",                                                                       \
                  [=] { veldo::cuda::copySymbolMemory(dst, symbol, count, offset, map(stream), true, false); });     \
  }                                                                                                                  \
  QUORVANE_EXPORT cudaError_t cudaMemcpyToSymbolAsync##suffix(const void* symbol, const void* src, size_t count,    \
                                                              size_t offset, cudaMemcpyKind, cudaStream_t stream) {  \
    return shared("cudaMemcpyToSymbolAsync", [=] {                                                                   \
      veldo::cuda::copySymbolMemory(const_cast<void*>(src), symbol, count, offset, map(stream), true, true);        \
    });                                                                                                              \
  }

#define QUORVANE_SAME_STREAM(stream) (stream)
QUORVANE_ASYNC_COPIES(, QUORVANE_SAME_STREAM)
QUORVANE_ASYNC_COPIES(_ptds, perThread)
QUORVANE_ASYNC_COPIES(_ptsz, perThread)

QUORVANE_EXPORT cudaError_t cudaMemcpy2DFromArrayAsync(void* dst, size_t dpitch, cudaArray_const_t src,
                                                       size_t wOffset, size_t hOffset, size_t width, size_t height,
                                                       cudaMemcpyKind, cudaStream_t stream) {
  // Defined outside the asynchronous macro. This export runs inline: the body captures by
  // reference and goes to inlineCall, while the macro's copies go through shared with by-value
  // captures. The caller's stream is passed unchanged, and the copy is marked asynchronous.
  return inlineCall("cudaMemcpy2DFromArrayAsync", [&] {
    veldo::cuda::copyMemory2DFromArray(dst, dpitch, src, wOffset, hOffset, width, height, stream, true);
  });
}

// The per-thread variant forwards to the unsuffixed export. The body therefore runs and reports
// under the name cudaMemcpy2DFromArrayAsync, not a _ptds name. The kind argument is passed along
// but still goes unread.
QUORVANE_EXPORT cudaError_t cudaMemcpy2DFromArrayAsync_ptds(void* dst, size_t dpitch, cudaArray_const_t src,
                                                            size_t wOffset, size_t hOffset, size_t width,
                                                            size_t height, cudaMemcpyKind kind, cudaStream_t stream) {
  // perThread is applied before the forward, so the unsuffixed export's body sees only the mapped
  // handle and cannot tell it came through _ptds.
  return cudaMemcpy2DFromArrayAsync(dst, dpitch, src, wOffset, hOffset, width, height, kind, perThread(stream));
}

// Behaves the same as the _ptds variant: the stream goes through the same perThread call, and the
// work is forwarded to the same unsuffixed export.
QUORVANE_EXPORT cudaError_t cudaMemcpy2DFromArrayAsync_ptsz(void* dst, size_t dpitch, cudaArray_const_t src,
                                                            size_t wOffset, size_t hOffset, size_t width,
                                                            size_t height, cudaMemcpyKind kind, cudaStream_t stream) {
  // Same mapping and forward as _ptds; any difference between the two suffixes would have to come
  // from perThread itself, which both call alike.
  return cudaMemcpy2DFromArrayAsync(dst, dpitch, src, wOffset, hOffset, width, height, kind, perThread(stream));
}

// Synchronous three-dimensional copy on legacyStream, run inline. The caller's cudaMemcpy3DParms
// pointer goes to copyMemory3D as it is, with no conversion step, unlike the peer and driver
// forms.
QUORVANE_EXPORT cudaError_t cudaMemcpy3D(const cudaMemcpy3DParms* p) {
  return inlineCall("cudaMemcpy3D", [&] { veldo::cuda::copyMemory3D(p, legacyStream, false); });
}

// Like cudaMemcpy3D but on perThreadStream, and under its own name cudaMemcpy3D_ptds. By contrast,
// the asynchronous per-thread variants below forward to the unsuffixed export and report under its
// name.
QUORVANE_EXPORT cudaError_t cudaMemcpy3D_ptds(const cudaMemcpy3DParms* p) {
  return inlineCall("cudaMemcpy3D_ptds", [&] { veldo::cuda::copyMemory3D(p, perThreadStream, false); });
}

// The caller's stream is passed unchanged, and true marks the copy asynchronous. The reference
// capture is enough because the body runs within this call.
QUORVANE_EXPORT cudaError_t cudaMemcpy3DAsync(const cudaMemcpy3DParms* p, cudaStream_t stream) {
  return inlineCall("cudaMemcpy3DAsync", [&] { veldo::cuda::copyMemory3D(p, stream, true); });
}

// Maps the stream with perThread and forwards it, so the call is reported as cudaMemcpy3DAsync.
QUORVANE_EXPORT cudaError_t cudaMemcpy3DAsync_ptds(const cudaMemcpy3DParms* p, cudaStream_t stream) {
  return cudaMemcpy3DAsync(p, perThread(stream));
}

// Same as the _ptds variant: the same perThread mapping, then the same forward to
// cudaMemcpy3DAsync.
QUORVANE_EXPORT cudaError_t cudaMemcpy3DAsync_ptsz(const cudaMemcpy3DParms* p, cudaStream_t stream) {
  return cudaMemcpy3DAsync(p, perThread(stream));
}

// The six exports of one driver three-dimensional copy.
#define QUORVANE_DRIVER_3D_COPIES(copy, copyAsync, Descriptor)                                                      \
  QUORVANE_EXPORT CUresult copy(const Descriptor* pCopy) {                                                           \
    return driverCopy3D(#copy, pCopy, legacyStream, false);                                                          \
  }                                                                                                                  \
  QUORVANE_EXPORT CUresult copy##_ptds(const Descriptor* pCopy) {                                                    \
    return driverCopy3D(#copy "_ptds", pCopy, perThreadStream, false);                                               \
  }                                                                                                                  \
  QUORVANE_EXPORT CUresult copy##_ptsz(const Descriptor* pCopy) { return copy##_ptds(pCopy); }                       \
  QUORVANE_EXPORT CUresult copyAsync(const Descriptor* pCopy, CUstream stream) {                                     \
    return driverCopy3D(#copyAsync, pCopy, stream, true);                                                            \
  }                                                                                                                  \
  QUORVANE_EXPORT CUresult copyAsync##_ptds(const Descriptor* pCopy, CUstream stream) {                              \
    return copyAsync(pCopy, perThread(stream));                                                                      \
  }                                                                                                                  \
  QUORVANE_EXPORT CUresult copyAsync##_ptsz(const Descriptor* pCopy, CUstream stream) {                              \
    return copyAsync(pCopy, perThread(stream));                                                                      \
  }

// Two expansions give the twelve driver exports. For the first, cuMemcpy3D_v2 runs on
// legacyStream, cuMemcpy3D_v2_ptds runs on perThreadStream under the name cuMemcpy3D_v2_ptds, and
// cuMemcpy3D_v2_ptsz simply calls the _ptds export. cuMemcpy3DAsync_v2 uses the caller's stream,
// and its _ptds and _ptsz forms map that stream with perThread and then call it. The Descriptor
// argument decides which converted overload driverCopy3D uses.
QUORVANE_DRIVER_3D_COPIES(cuMemcpy3D_v2, cuMemcpy3DAsync_v2, CUDA_MEMCPY3D)
QUORVANE_DRIVER_3D_COPIES(cuMemcpy3DPeer, cuMemcpy3DPeerAsync, CUDA_MEMCPY3D_PEER)

} // extern "C"
