// The driver API's copy entry points. Each runs the runtime copy that does
// the same job inside its own frame, so a failure is reported once, under
// the driver name, and leaves the runtime's last error alone.
#include <functional>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/api_call.h"
#include "foundation/api_error.h"
#include "engine/api/stream_handle.h"
#include "memory/api/copy_bodies.h"

extern "C" {
// Per-thread-stream forms of the runtime copies. They are declared here so that the _ptds driver
// entry points can call them through the same macros as the plain forms.
cudaError_t cudaMemcpy_ptds(void* dst, const void* src, size_t count, cudaMemcpyKind kind);
cudaError_t cudaMemcpy2D_ptds(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width, size_t height,
                              cudaMemcpyKind kind);
cudaError_t cudaMemcpy2DToArray_ptds(cudaArray_t dst, size_t wOffset, size_t hOffset, const void* src, size_t spitch,
                                     size_t width, size_t height, cudaMemcpyKind kind);
cudaError_t cudaMemcpy2DFromArray_ptds(void* dst, size_t dpitch, cudaArray_const_t src, size_t wOffset,
                                       size_t hOffset, size_t width, size_t height, cudaMemcpyKind kind);
}

namespace {

template <typename Body> CUresult driver(const char* apiName, Body&& body) {
  // runApiCall takes a std::function, so the body is moved into one before the frame runs it. The
  // frame's code comes back as a CUresult.
  std::function<void()> closure(std::forward<Body>(body));
  return static_cast<CUresult>(quorvane::runApiCall(apiName, closure, 0));
}

// CUdeviceptr is an integer address; the cast gives the pointer type that the runtime copies take.
void* pointer(CUdeviceptr address) { return reinterpret_cast<void*>(address); }

using Memcpy = cudaError_t (*)(void*, const void*, size_t, cudaMemcpyKind);
using Memcpy2D = cudaError_t (*)(void*, size_t, const void*, size_t, size_t, size_t, cudaMemcpyKind);
using Memcpy2DToArray = cudaError_t (*)(cudaArray_t, size_t, size_t, const void*, size_t, size_t, size_t,
                                        cudaMemcpyKind);
using Memcpy2DFromArray = cudaError_t (*)(void*, size_t, cudaArray_const_t, size_t, size_t, size_t, size_t,
                                          cudaMemcpyKind);

/// Byte `offset` of an array, for a copy of `count` bytes. Passed as a
/// copy's argument, the temporary holds the array until the copy returns.
struct ArrayPointer {
  veldo::cuda::ArrayByteAddress byte;
  // Implicit conversion lets an ArrayPointer be passed where cudaMemcpy expects a pointer. The
  // temporary lives to the end of the full expression, which includes the runtime call, so the
  // array use spans the copy.
  operator void*() const { return pointer(byte.address); }
};

ArrayPointer arrayPointer(CUarray array, size_t offset, size_t count, const char* name) {
  // arrayByteAddress judges the handle and the range from offset over count bytes. `name` selects
  // which argument its errors report.
  return {veldo::cuda::arrayByteAddress(array, offset, count, name)};
}

/// The address of one side of a two-dimensional copy record.
std::uint64_t sideAddress(CUmemorytype type, const void* host, CUdeviceptr device, std::size_t x, std::size_t y,
                          std::size_t pitch) {
  // Array sides never reach this function, but the type check still refuses unknown memory types
  // before an address is formed.
  veldo::cuda::checkMemoryType(type);
  // Only a host side uses the host pointer; device and unified sides use the device address.
  const auto base = type == CU_MEMORYTYPE_HOST ? reinterpret_cast<std::uint64_t>(host) : device;
  std::uint64_t address = 0;
  // The address is base + pitch × y + x, with both steps checked. Pitch 512, y 3, base 0x1000 and
  // x 16 give 0x1000 + 1536 + 16 = 0x1610. An overflow at either step is code 1.
  if (!quorvane::checkedMultiplyAdd(pitch, y, base, address) || __builtin_add_overflow(address, x, &address))
    throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "Copy extent or pitch overflows the address space");
  return address;
}

/// The runtime copy that a two-dimensional record stands for: a plain
/// pitched copy, or a copy to or from an array, whose body checks the box.
template <typename Plain, typename ToArray, typename FromArray>
void copy2D(const CUDA_MEMCPY2D* pCopy, Plain&& plain, ToArray&& toArray, FromArray&& fromArray) {
  if (!pCopy) throw quorvane::ApiError(cudaErrorInvalidValue, "`%s` is null", "pCopy");
  const CUDA_MEMCPY2D& c = *pCopy;
  const bool dstArray = c.dstMemoryType == CU_MEMORYTYPE_ARRAY;
  const bool srcArray = c.srcMemoryType == CU_MEMORYTYPE_ARRAY;
  // A record with arrays on both sides is refused with not-supported before any side address is
  // computed.
  if (dstArray && srcArray)
    throw quorvane::ApiError(cudaErrorNotSupported, "%s", "Array to array copy not yet implemented");
  if (dstArray) {
    // Copying to an array: the source's x and y are folded into one address. The array side keeps
    // its x and y as offsets for the runtime body.
    const std::uint64_t src = sideAddress(c.srcMemoryType, c.srcHost, c.srcDevice, c.srcXInBytes, c.srcY, c.srcPitch);
    toArray(reinterpret_cast<cudaArray_t>(c.dstArray), c.dstXInBytes, c.dstY, reinterpret_cast<const void*>(src),
            c.srcPitch, c.WidthInBytes, c.Height);
    return;
  }
  // The destination address is formed before the source's type is tested, so a bad destination
  // fails first in both remaining cases.
  const std::uint64_t dst = sideAddress(c.dstMemoryType, c.dstHost, c.dstDevice, c.dstXInBytes, c.dstY, c.dstPitch);
  if (srcArray) {
    // Copying from an array: the destination's offsets are already folded in, and the source array
    // keeps srcXInBytes and srcY as offsets.
    fromArray(reinterpret_cast<void*>(dst), c.dstPitch, reinterpret_cast<cudaArray_const_t>(c.srcArray),
              c.srcXInBytes, c.srcY, c.WidthInBytes, c.Height);
    return;
  }
  // Plain copy: both sides' offsets are folded into their addresses, and both pitches pass on
  // unchanged.
  const std::uint64_t src = sideAddress(c.srcMemoryType, c.srcHost, c.srcDevice, c.srcXInBytes, c.srcY, c.srcPitch);
  plain(reinterpret_cast<void*>(dst), c.dstPitch, reinterpret_cast<const void*>(src), c.srcPitch, c.WidthInBytes,
        c.Height);
}

CUresult copy2DSync(const CUDA_MEMCPY2D* pCopy, Memcpy2D runtime, Memcpy2DToArray toArray,
                    Memcpy2DFromArray fromArray) {
  // The runtime functions arrive as pointers, so one body serves the plain and _ptds families.
  // Every branch passes cudaMemcpyDefault, leaving the direction to the addresses.
  return driver("cuMemcpy2D", [=] {
    copy2D(
        pCopy,
        [&](void* d, size_t dp, const void* s, size_t sp, size_t w, size_t h) {
          runtime(d, dp, s, sp, w, h, cudaMemcpyDefault);
        },
        [&](cudaArray_t a, size_t x, size_t y, const void* s, size_t sp, size_t w, size_t h) {
          toArray(a, x, y, s, sp, w, h, cudaMemcpyDefault);
        },
        [&](void* d, size_t dp, cudaArray_const_t a, size_t x, size_t y, size_t w, size_t h) {
          fromArray(d, dp, a, x, y, w, h, cudaMemcpyDefault);
        });
  });
}

/// The copy from an array runs an entry point with a frame of its own, which
/// reports its failure itself; its code is this call's result.
CUresult copy2DAsync(const CUDA_MEMCPY2D* pCopy, CUstream stream) {
  // fromArrayResult starts at cudaSuccess, and only the from-array branch writes it. The lambda
  // captures it by reference so the body can report it out of the frame.
  cudaError_t fromArrayResult = cudaSuccess;
  const CUresult result = driver("cuMemcpy2DAsync", [=, &fromArrayResult] {
    copy2D(
        pCopy,
        [&](void* d, size_t dp, const void* s, size_t sp, size_t w, size_t h) {
          cudaMemcpy2DAsync(d, dp, s, sp, w, h, cudaMemcpyDefault, stream);
        },
        [&](cudaArray_t a, size_t x, size_t y, const void* s, size_t sp, size_t w, size_t h) {
          cudaMemcpy2DToArrayAsync(a, x, y, s, sp, w, h, cudaMemcpyDefault, stream);
        },
        [&](void* d, size_t dp, cudaArray_const_t a, size_t x, size_t y, size_t w, size_t h) {
          fromArrayResult = cudaMemcpy2DFromArrayAsync(d, dp, a, x, y, w, h, cudaMemcpyDefault, stream);
        });
  });
  // A failure in the frame wins. Otherwise the result is the from-array call's code, which stays
  // cudaSuccess when no from-array copy ran.
  return result != CUDA_SUCCESS ? result : static_cast<CUresult>(fromArrayResult);
}

} // namespace

extern "C" {

// Defines, for one suffix, the six synchronous linear and 2D copies, all running in the shared
// driver frame. cuMemcpy passes cudaMemcpyDefault, while HtoD, DtoH and DtoD pass their fixed
// direction. The plain and Unaligned 2D forms share copy2DSync.
#define QUORVANE_DRIVER_SYNC_COPIES(suffix, runtime)                                                                 \
  QUORVANE_EXPORT CUresult cuMemcpy##suffix(CUdeviceptr dst, CUdeviceptr src, size_t n) {                           \
    return driver("cuMemcpy", [=] { runtime(pointer(dst), pointer(src), n, cudaMemcpyDefault); });                   \
  }                                                                                                                  \
  QUORVANE_EXPORT CUresult cuMemcpyHtoD_v2##suffix(CUdeviceptr dst, const void* src, size_t n) {                    \
    return driver("cuMemcpyHtoD_v2", [=] { runtime(pointer(dst), src, n, cudaMemcpyHostToDevice); });               \
  }                                                                                                                  \
  QUORVANE_EXPORT CUresult cuMemcpyDtoH_v2##suffix(void* dst, CUdeviceptr src, size_t n) {                          \
    return driver("cuMemcpyDtoH_v2", [=] { runtime(dst, pointer(src), n, cudaMemcpyDeviceToHost); });               \
  }                                                                                                                  \
  QUORVANE_EXPORT CUresult cuMemcpyDtoD_v2##suffix(CUdeviceptr dst, CUdeviceptr src, size_t n) {                    \
    return driver("cuMemcpyDtoD_v2", [=] { runtime(pointer(dst), pointer(src), n, cudaMemcpyDeviceToDevice); });    \
  }                                                                                                                  \
  QUORVANE_EXPORT CUresult cuMemcpy2D_v2##suffix(const CUDA_MEMCPY2D* pCopy) {                                      \
    return copy2DSync(pCopy, cudaMemcpy2D##suffix, cudaMemcpy2DToArray##suffix, cudaMemcpy2DFromArray##suffix);     \
  }                                                                                                                  \
  QUORVANE_EXPORT CUresult cuMemcpy2DUnaligned_v2##suffix(const CUDA_MEMCPY2D* pCopy) {                             \
    return copy2DSync(pCopy, cudaMemcpy2D##suffix, cudaMemcpy2DToArray##suffix, cudaMemcpy2DFromArray##suffix);     \
  }

// The empty suffix gives the default-stream names. _ptds gives per-thread names backed by the
// _ptds runtime copies.
QUORVANE_DRIVER_SYNC_COPIES(, cudaMemcpy)
QUORVANE_DRIVER_SYNC_COPIES(_ptds, cudaMemcpy_ptds)

QUORVANE_EXPORT CUresult cuMemcpyPeer(CUdeviceptr dst, CUcontext, CUdeviceptr src, CUcontext, size_t n) {
  // Both context arguments are ignored: the copy runs device to device on the addresses alone, on
  // the default stream, under the name cudaMemcpyPeer.
  return driver("cudaMemcpyPeer", [=] { cudaMemcpy(pointer(dst), pointer(src), n, cudaMemcpyDeviceToDevice); });
}

QUORVANE_EXPORT CUresult cuMemcpyPeer_ptds(CUdeviceptr dst, CUcontext, CUdeviceptr src, CUcontext, size_t n) {
  // The per-thread peer copy works the same way as cuMemcpyPeer, through cudaMemcpy_ptds.
  return driver("cudaMemcpyPeer_ptds",
                [=] { cudaMemcpy_ptds(pointer(dst), pointer(src), n, cudaMemcpyDeviceToDevice); });
}

// Defines, for one suffix, the asynchronous copies, all through cudaMemcpyAsync or copy2DAsync.
// `map` turns the caller's stream into the one the runtime receives. The peer form ignores both
// contexts, as the synchronous one does.
#define QUORVANE_DRIVER_ASYNC_COPIES(suffix, map)                                                                    \
  QUORVANE_EXPORT CUresult cuMemcpyAsync##suffix(CUdeviceptr dst, CUdeviceptr src, size_t n, CUstream stream) {     \
    return driver("cuMemcpyAsync",                                                                                   \
                  [=] { cudaMemcpyAsync(pointer(dst), pointer(src), n, cudaMemcpyDefault, map(stream)); });          \
  }                                                                                                                  \
  QUORVANE_EXPORT CUresult cuMemcpyHtoDAsync_v2##suffix(CUdeviceptr dst, const void* src, size_t n,                 \
                                                        CUstream stream) {                                           \
    return driver("cuMemcpyHtoDAsync_v2",                                                                            \
                  [=] { cudaMemcpyAsync(pointer(dst), src, n, cudaMemcpyHostToDevice, map(stream)); });              \
  }                                                                                                                  \
  QUORVANE_EXPORT CUresult cuMemcpyDtoHAsync_v2##suffix(void* dst, CUdeviceptr src, size_t n, CUstream stream) {    \
    return driver("cuMemcpyDtoHAsync_v2",                                                                            \
                  [=] { cudaMemcpyAsync(dst, pointer(src), n, cudaMemcpyDeviceToHost, map(stream)); });              \
  }                                                                                                                  \
  QUORVANE_EXPORT CUresult cuMemcpyDtoDAsync_v2##suffix(CUdeviceptr dst, CUdeviceptr src, size_t n,                 \
                                                        CUstream stream) {                                           \
    return driver("cuMemcpyDtoDAsync_v2",                                                                            \
                  [=] { cudaMemcpyAsync(pointer(dst), pointer(src), n, cudaMemcpyDeviceToDevice, map(stream)); });   \
  }                                                                                                                  \
  QUORVANE_EXPORT CUresult cuMemcpyPeerAsync##suffix(CUdeviceptr dst, CUcontext, CUdeviceptr src, CUcontext,        \
                                                     size_t n, CUstream stream) {                                    \
    return driver("cudaMemcpyPeerAsync",                                                                             \
                  [=] { cudaMemcpyAsync(pointer(dst), pointer(src), n, cudaMemcpyDeviceToDevice, map(stream)); });   \
  }                                                                                                                  \
  QUORVANE_EXPORT CUresult cuMemcpy2DAsync_v2##suffix(const CUDA_MEMCPY2D* pCopy, CUstream stream) {                \
    return copy2DAsync(pCopy, map(stream));                                                                          \
  }

// The identity stream map for the plain names, so the caller's stream passes through untouched.
#define QUORVANE_SAME_DRIVER_STREAM(stream) (stream)
QUORVANE_DRIVER_ASYNC_COPIES(, QUORVANE_SAME_DRIVER_STREAM)
QUORVANE_DRIVER_ASYNC_COPIES(_ptds, veldo::cuda::perThread)

// Copies between arrays and linear memory treat the array as bytes from its
// device address on; the range must lie inside the array.
#define QUORVANE_DRIVER_ARRAY_COPIES(suffix, runtime)                                                                \
  QUORVANE_EXPORT CUresult cuMemcpyAtoA_v2##suffix(CUarray dstArray, size_t dstOffset, CUarray srcArray,            \
                                                   size_t srcOffset, size_t n) {                                     \
    return driver("cuMemcpyAtoA_v2", [=] {                                                                           \
      runtime(arrayPointer(dstArray, dstOffset, n, "dstArray"), arrayPointer(srcArray, srcOffset, n, "srcArray"), n, \
              cudaMemcpyDeviceToDevice);                                                                             \
    });                                                                                                              \
  }                                                                                                                  \
  QUORVANE_EXPORT CUresult cuMemcpyAtoD_v2##suffix(CUdeviceptr dst, CUarray srcArray, size_t srcOffset, size_t n) { \
    return driver("cuMemcpyAtoD_v2", [=] {                                                                           \
      runtime(pointer(dst), arrayPointer(srcArray, srcOffset, n, "srcArray"), n, cudaMemcpyDeviceToDevice);          \
    });                                                                                                              \
  }                                                                                                                  \
  QUORVANE_EXPORT CUresult cuMemcpyAtoH_v2##suffix(void* dst, CUarray srcArray, size_t srcOffset, size_t n) {       \
    return driver("cuMemcpyAtoH_v2", [=] {                                                                           \
      runtime(dst, arrayPointer(srcArray, srcOffset, n, "srcArray"), n, cudaMemcpyDeviceToHost);                     \
    });                                                                                                              \
  }                                                                                                                  \
  QUORVANE_EXPORT CUresult cuMemcpyDtoA_v2##suffix(CUarray dstArray, size_t dstOffset, CUdeviceptr src, size_t n) { \
    return driver("cuMemcpyDtoA_v2", [=] {                                                                           \
      runtime(arrayPointer(dstArray, dstOffset, n, "dstArray"), pointer(src), n, cudaMemcpyDeviceToDevice);          \
    });                                                                                                              \
  }                                                                                                                  \
  QUORVANE_EXPORT CUresult cuMemcpyHtoA_v2##suffix(CUarray dstArray, size_t dstOffset, const void* src, size_t n) { \
    return driver("cuMemcpyHtoA_v2",                                                                                 \
                  [=] { runtime(arrayPointer(dstArray, dstOffset, n, "dstArray"), src, n, cudaMemcpyHostToDevice); }); \
  }

QUORVANE_DRIVER_ARRAY_COPIES(, cudaMemcpy)
QUORVANE_DRIVER_ARRAY_COPIES(_ptds, cudaMemcpy_ptds)
QUORVANE_DRIVER_ARRAY_COPIES(_ptsz, cudaMemcpy_ptds)

#define QUORVANE_DRIVER_ARRAY_ASYNC_COPIES(suffix, map)                                                              \
  QUORVANE_EXPORT CUresult cuMemcpyAtoHAsync_v2##suffix(void* dst, CUarray srcArray, size_t srcOffset, size_t n,    \
                                                        CUstream stream) {                                           \
    return driver("cuMemcpyAtoHAsync_v2", [=] {                                                                      \
      cudaMemcpyAsync(dst, arrayPointer(srcArray, srcOffset, n, "srcArray"), n, cudaMemcpyDeviceToHost,              \
                      map(stream));                                                                                  \
    });                                                                                                              \
  }                                                                                                                  \
  QUORVANE_EXPORT CUresult cuMemcpyHtoAAsync_v2##suffix(CUarray dstArray, size_t dstOffset, const void* src,        \
                                                        size_t n, CUstream stream) {                                 \
    return driver("cuMemcpyHtoAAsync_v2", [=] {                                                                      \
      cudaMemcpyAsync(arrayPointer(dstArray, dstOffset, n, "dstArray"), src, n, cudaMemcpyHostToDevice,              \
                      map(stream));                                                                                  \
    });                                                                                                              \
  }

QUORVANE_DRIVER_ARRAY_ASYNC_COPIES(, QUORVANE_SAME_DRIVER_STREAM)
QUORVANE_DRIVER_ARRAY_ASYNC_COPIES(_ptds, veldo::cuda::perThread)
QUORVANE_DRIVER_ARRAY_ASYNC_COPIES(_ptsz, veldo::cuda::perThread)

// The per-thread names of the headers' second spelling are the same
// functions (cuMemcpyAsync has no such name).
QUORVANE_EXPORT CUresult cuMemcpyHtoDAsync_v2_ptsz(CUdeviceptr dst, const void* src, size_t n, CUstream stream) {
  // Each _ptsz name forwards directly, so the _ptds function's frame is the only frame and sets
  // the reported name.
  return cuMemcpyHtoDAsync_v2_ptds(dst, src, n, stream);
}
QUORVANE_EXPORT CUresult cuMemcpyDtoHAsync_v2_ptsz(void* dst, CUdeviceptr src, size_t n, CUstream stream) {
  return cuMemcpyDtoHAsync_v2_ptds(dst, src, n, stream);
}
QUORVANE_EXPORT CUresult cuMemcpyDtoDAsync_v2_ptsz(CUdeviceptr dst, CUdeviceptr src, size_t n, CUstream stream) {
  return cuMemcpyDtoDAsync_v2_ptds(dst, src, n, stream);
}
// The contexts are passed through to the _ptds peer copy, which ignores them.
QUORVANE_EXPORT CUresult cuMemcpyPeerAsync_ptsz(CUdeviceptr dst, CUcontext dc, CUdeviceptr src, CUcontext sc,
                                                size_t n, CUstream stream) {
  return cuMemcpyPeerAsync_ptds(dst, dc, src, sc, n, stream);
}
QUORVANE_EXPORT CUresult cuMemcpy2DAsync_v2_ptsz(const CUDA_MEMCPY2D* pCopy, CUstream stream) {
  // The 2D record takes the _ptds async path, whose stream is mapped with perThread.
  return cuMemcpy2DAsync_v2_ptds(pCopy, stream);
}
// The synchronous _ptsz names below forward in the same way to the _ptds names from
// QUORVANE_DRIVER_SYNC_COPIES.
QUORVANE_EXPORT CUresult cuMemcpy_ptsz(CUdeviceptr dst, CUdeviceptr src, size_t n) { return cuMemcpy_ptds(dst, src, n); }
QUORVANE_EXPORT CUresult cuMemcpyHtoD_v2_ptsz(CUdeviceptr dst, const void* src, size_t n) {
  return cuMemcpyHtoD_v2_ptds(dst, src, n);
}
QUORVANE_EXPORT CUresult cuMemcpyDtoH_v2_ptsz(void* dst, CUdeviceptr src, size_t n) {
  return cuMemcpyDtoH_v2_ptds(dst, src, n);
}
QUORVANE_EXPORT CUresult cuMemcpyDtoD_v2_ptsz(CUdeviceptr dst, CUdeviceptr src, size_t n) {
  return cuMemcpyDtoD_v2_ptds(dst, src, n);
}
// Peer copies forward their contexts unchanged, and the _ptds peer copy ignores them.
QUORVANE_EXPORT CUresult cuMemcpyPeer_ptsz(CUdeviceptr dst, CUcontext dc, CUdeviceptr src, CUcontext sc, size_t n) {
  return cuMemcpyPeer_ptds(dst, dc, src, sc, n);
}
// Both 2D forms reach copy2DSync with the _ptds runtime copies.
QUORVANE_EXPORT CUresult cuMemcpy2D_v2_ptsz(const CUDA_MEMCPY2D* pCopy) { return cuMemcpy2D_v2_ptds(pCopy); }
QUORVANE_EXPORT CUresult cuMemcpy2DUnaligned_v2_ptsz(const CUDA_MEMCPY2D* pCopy) {
  return cuMemcpy2DUnaligned_v2_ptds(pCopy);
}

} // extern "C"
