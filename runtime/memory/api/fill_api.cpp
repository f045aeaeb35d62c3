// The memset entry points of both APIs, with their per-thread variants.
//
// The byte fills of both APIs share the runtime bodies, which return at once
// for an empty fill; the driver's 16- and 32-bit fills hand their record to
// the stream as it is, so the stream's checks see even an empty one.
#include <cstdint>
#include <functional>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "foundation/api_call.h"
#include "engine/api/stream_handle.h"
#include "engine/stream.h"

namespace veldo::cuda {
namespace {

using Kind = quorvane::Stream::ApiKind;

/// The stream handle that stands for the per-thread default stream.
CUstream perThreadStream() { return reinterpret_cast<CUstream>(2); }

/// One fill handed to the stream: `depth` slices of `height` rows of `width`
/// elements of `elementSize` bytes.
struct FillRequest {
  // Base address of the fill. The record is handed on unchecked, so for a wide driver fill even a
  // null dst reaches the stream.
  void* dst = nullptr;
  // Bytes from the start of one row to the next. linear() sets it to 0 because a single row never
  // steps to another.
  std::uint64_t pitch = 0;
  // byteFill masks this to its low byte. The 16- and 32-bit driver fills pass it on unmasked.
  std::uint32_t value = 0;
  std::uint32_t elementSize = 1;
  // Counted in elements, not bytes: cuMemsetD32 with N = 10 gives width 10 and elementSize 4, so
  // 40 bytes in the row.
  std::uint64_t width = 0;
  std::uint64_t height = 1;
  // depth and slicePitch are not members of cudaMemsetParams; fillOn passes them beside it. Only
  // fill3D sets depth above 1 or a nonzero slicePitch.
  std::uint64_t depth = 1;
  std::uint64_t slicePitch = 0;

  void fillOn(CUstream handle, Kind kind) const {
    // Aggregate order follows cudaMemsetParams' members: dst, pitch, value, elementSize, width,
    // height.
    const cudaMemsetParams params{dst, pitch, value, elementSize, width, height};
    // The handle is resolved on every call and nothing here tests for an empty fill, so a 2- or
    // 4-byte driver fill with width 0 still reaches fillMemory.
    resolveStream(handle).fillMemory(kind, params, depth, slicePitch);
  }
};

/// The runtime's byte fills: nothing at all for an empty one; only the
/// value's low byte counts.
void byteFill(CUstream handle, Kind kind, FillRequest request) {
  // Checked before the empty test, so a bad handle is reported even when the count is 0.
  checkStreamHandle(handle);
  // Any zero dimension ends the call before the stream is touched, e.g. cudaMemset2D with width
  // 100 and height 0 queues nothing.
  if (request.width == 0 || request.height == 0 || request.depth == 0) return;
  // An int value of -1 arrives as 0xFFFFFFFF and becomes 0xFF; 0x1234 becomes 0x34.
  request.value &= 0xFF;
  // Forced so the stream always sees a byte fill, whatever elementSize the record carried in.
  request.elementSize = 1;
  request.fillOn(handle, kind);
}

// Runtime 3D byte fill. Slices lie pitch × ysize bytes apart: with pitch 512 and ysize 64, slice k
// starts at ptr + 32768·k. The extent's width counts bytes because elementSize is 1.
void fill3D(CUstream handle, Kind kind, const cudaPitchedPtr& pointer, int value, const cudaExtent& extent) {
  std::uint64_t slicePitch = 0;
  // The product is checked in 64 bits before byteFill runs. A wrap therefore throws
  // cudaErrorInvalidValue ahead of the stream-handle check, and does so even for an empty extent.
  if (__builtin_mul_overflow(std::uint64_t{pointer.pitch}, std::uint64_t{pointer.ysize}, &slicePitch))
    throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "pitch × ysize wraps");
  // value is cast to 32 bits here and cut to its low byte inside byteFill.
  byteFill(handle, kind,
           {pointer.ptr, pointer.pitch, static_cast<std::uint32_t>(value), 1, extent.width, extent.height,
            extent.depth, slicePitch});
}

// Runs body through runApiCall under apiName. It differs from driverCall only in runApiCall's last
// argument and in the result type.
cudaError runtimeCall(const char* apiName, std::function<void()> body) {
  return quorvane::runApiCall(apiName, body, 1);
}

// Same path as runtimeCall, with runApiCall's result cast to CUresult for the driver entry points.
CUresult driverCall(const char* apiName, std::function<void()> body) {
  return static_cast<CUresult>(quorvane::runApiCall(apiName, body, 0));
}

/// A driver fill of `elementSize`-byte elements: bytes through the runtime
/// body, wider elements directly.
CUresult driverFill(const char* apiName, CUstream handle, Kind kind, const FillRequest& request) {
  // The lambda holds its own copy of request, and byteFill takes another by value, so its masking
  // never alters this record.
  return driverCall(apiName, [=] {
    // Only 1-byte driver fills get the empty-fill return and the low-byte mask; 2- and 4-byte ones
    // go straight to fillOn.
    if (request.elementSize == 1)
      byteFill(handle, kind, request);
    else
      request.fillOn(handle, kind);
  });
}

// One row of count elements in one slice: pitch and slicePitch are 0, height and depth are 1.
FillRequest linear(CUdeviceptr dst, std::uint32_t value, std::uint32_t elementSize, std::uint64_t count) {
  return {reinterpret_cast<void*>(dst), 0, value, elementSize, count, 1, 1, 0};
}

// height rows of width elements each, pitch bytes apart, in a single slice with slicePitch 0.
FillRequest rows(CUdeviceptr dst, std::uint64_t pitch, std::uint32_t value, std::uint32_t elementSize,
                 std::uint64_t width, std::uint64_t height) {
  return {reinterpret_cast<void*>(dst), pitch, value, elementSize, width, height, 1, 0};
}

// Lets the runtime entry points reuse linear() and rows(), which cast the address back to void*.
CUdeviceptr address(void* pointer) { return reinterpret_cast<CUdeviceptr>(pointer); }

} // namespace
} // namespace veldo::cuda

using namespace veldo::cuda;

extern "C" {

// Runtime API.

QUORVANE_EXPORT cudaError_t cudaMemset(void* devPtr, int value, size_t count) {
  // The null handle with Kind::synchronous is the plain blocking fill; count is a byte count
  // because elementSize is 1.
  return runtimeCall("cudaMemset", [=] { byteFill(nullptr, Kind::synchronous, linear(address(devPtr), value, 1, count)); });
}

QUORVANE_EXPORT cudaError_t cudaMemset_ptds(void* devPtr, int value, size_t count) {
  // Reported under the plain cudaMemset name; only the stream handle differs from cudaMemset.
  return runtimeCall("cudaMemset",
                     [=] { byteFill(perThreadStream(), Kind::synchronous, linear(address(devPtr), value, 1, count)); });
}

QUORVANE_EXPORT cudaError_t cudaMemsetAsync(void* devPtr, int value, size_t count, cudaStream_t stream) {
  // The caller's stream is used as given, and the fill is queued as asynchronous.
  return runtimeCall("cudaMemsetAsync",
                     [=] { byteFill(stream, Kind::asynchronous, linear(address(devPtr), value, 1, count)); });
}

QUORVANE_EXPORT cudaError_t cudaMemsetAsync_ptsz(void* devPtr, int value, size_t count, cudaStream_t stream) {
  return runtimeCall("cudaMemsetAsync", [=] {
    // The caller's stream goes through perThread here. The synchronous _ptds forms instead use
    // perThreadStream() and ignore any stream.
    byteFill(perThread(stream), Kind::asynchronous, linear(address(devPtr), value, 1, count));
  });
}

QUORVANE_EXPORT cudaError_t cudaMemsetAsync_ptds(void* devPtr, int value, size_t count, cudaStream_t stream) {
  // Behaves exactly as the _ptsz form, including the name reported.
  return cudaMemsetAsync_ptsz(devPtr, value, count, stream);
}

QUORVANE_EXPORT cudaError_t cudaMemset2D(void* devPtr, size_t pitch, int value, size_t width, size_t height) {
  return runtimeCall("cudaMemset2D", [=] {
    // Both pitch and width count bytes here, since elementSize is 1.
    byteFill(nullptr, Kind::synchronous, rows(address(devPtr), pitch, value, 1, width, height));
  });
}

QUORVANE_EXPORT cudaError_t cudaMemset2D_ptds(void* devPtr, size_t pitch, int value, size_t width, size_t height) {
  return runtimeCall("cudaMemset2D", [=] {
    // Same fill as cudaMemset2D, on the handle from perThreadStream().
    byteFill(perThreadStream(), Kind::synchronous, rows(address(devPtr), pitch, value, 1, width, height));
  });
}

QUORVANE_EXPORT cudaError_t cudaMemset2DAsync(void* devPtr, size_t pitch, int value, size_t width, size_t height,
                                              cudaStream_t stream) {
  return runtimeCall("cudaMemset2DAsync", [=] {
    // An empty rectangle still has its stream handle checked first, and nothing is queued.
    byteFill(stream, Kind::asynchronous, rows(address(devPtr), pitch, value, 1, width, height));
  });
}

QUORVANE_EXPORT cudaError_t cudaMemset2DAsync_ptsz(void* devPtr, size_t pitch, int value, size_t width,
                                                   size_t height, cudaStream_t stream) {
  return runtimeCall("cudaMemset2DAsync", [=] {
    // The stream goes through perThread before byteFill checks it.
    byteFill(perThread(stream), Kind::asynchronous, rows(address(devPtr), pitch, value, 1, width, height));
  });
}

QUORVANE_EXPORT cudaError_t cudaMemset2DAsync_ptds(void* devPtr, size_t pitch, int value, size_t width,
                                                   size_t height, cudaStream_t stream) {
  // Forwarded, so it shares the _ptsz form's reported name and checks.
  return cudaMemset2DAsync_ptsz(devPtr, pitch, value, width, height, stream);
}

QUORVANE_EXPORT cudaError_t cudaMemset3D(cudaPitchedPtr pitchedDevPtr, int value, cudaExtent extent) {
  // fill3D runs inside the lambda, so its overflow throw goes through runtimeCall like any other
  // failure.
  return runtimeCall("cudaMemset3D", [=] { fill3D(nullptr, Kind::synchronous, pitchedDevPtr, value, extent); });
}

QUORVANE_EXPORT cudaError_t cudaMemset3D_ptds(cudaPitchedPtr pitchedDevPtr, int value, cudaExtent extent) {
  // Per-thread form of cudaMemset3D; the pitch × ysize check is the same.
  return runtimeCall("cudaMemset3D",
                     [=] { fill3D(perThreadStream(), Kind::synchronous, pitchedDevPtr, value, extent); });
}

QUORVANE_EXPORT cudaError_t cudaMemset3DAsync(cudaPitchedPtr pitchedDevPtr, int value, cudaExtent extent,
                                              cudaStream_t stream) {
  // Asynchronous on the caller's stream, after the same overflow and empty checks.
  return runtimeCall("cudaMemset3DAsync",
                     [=] { fill3D(stream, Kind::asynchronous, pitchedDevPtr, value, extent); });
}

QUORVANE_EXPORT cudaError_t cudaMemset3DAsync_ptsz(cudaPitchedPtr pitchedDevPtr, int value, cudaExtent extent,
                                                   cudaStream_t stream) {
  // The stream goes through perThread, as in the other asynchronous _ptsz forms.
  return runtimeCall("cudaMemset3DAsync",
                     [=] { fill3D(perThread(stream), Kind::asynchronous, pitchedDevPtr, value, extent); });
}

QUORVANE_EXPORT cudaError_t cudaMemset3DAsync_ptds(cudaPitchedPtr pitchedDevPtr, int value, cudaExtent extent,
                                                   cudaStream_t stream) {
  // Forwarded to the _ptsz form unchanged.
  return cudaMemset3DAsync_ptsz(pitchedDevPtr, value, extent, stream);
}

// Driver API: synchronous fills on the legacy default stream (the _ptds and
// _ptsz names on the per-thread one), asynchronous ones on their stream.

#define QUORVANE_DRIVER_SYNC_FILL(name, apiName, perThreadName, params, request)                                 \
  QUORVANE_EXPORT CUresult name params { return driverFill(apiName, nullptr, Kind::synchronous, request); }     \
  QUORVANE_EXPORT CUresult name##_ptds params {                                                                 \
    return driverFill(perThreadName, perThreadStream(), Kind::synchronous, request);                           \
  }                                                                                                             \
  QUORVANE_EXPORT CUresult name##_ptsz params {                                                                 \
    return driverFill(perThreadName, perThreadStream(), Kind::synchronous, request);                           \
  }

// params must name its stream parameter hStream, because each expansion's body refers to it by
// that name. The _ptds and _ptsz forms it defines are identical.
#define QUORVANE_DRIVER_ASYNC_FILL(name, apiName, params, request)                                               \
  QUORVANE_EXPORT CUresult name params { return driverFill(apiName, hStream, Kind::asynchronous, request); }    \
  QUORVANE_EXPORT CUresult name##_ptds params {                                                                 \
    return driverFill(apiName, perThread(hStream), Kind::asynchronous, request);                               \
  }                                                                                                             \
  QUORVANE_EXPORT CUresult name##_ptsz params {                                                                 \
    return driverFill(apiName, perThread(hStream), Kind::asynchronous, request);                               \
  }

// Each use defines three exported functions. The first string is reported by the plain form and
// the second by both per-thread forms. The D8 and D2D8 fills reach byteFill; the 16- and 32-bit
// ones do not.
QUORVANE_DRIVER_SYNC_FILL(cuMemsetD8_v2, "cuMemsetD8", "cuMemsetD8_ptds",
                          (CUdeviceptr dstDevice, unsigned char uc, size_t N), linear(dstDevice, uc, 1, N))
QUORVANE_DRIVER_SYNC_FILL(cuMemsetD16_v2, "cuMemsetD16", "cuMemsetD16",
                          (CUdeviceptr dstDevice, unsigned short us, size_t N), linear(dstDevice, us, 2, N))
QUORVANE_DRIVER_SYNC_FILL(cuMemsetD32_v2, "cuMemsetD32", "cuMemsetD32_ptds",
                          (CUdeviceptr dstDevice, unsigned int ui, size_t N), linear(dstDevice, ui, 4, N))
QUORVANE_DRIVER_SYNC_FILL(cuMemsetD2D8_v2, "cuMemsetD2D8", "cuMemsetD2D8_ptds",
                          (CUdeviceptr dstDevice, size_t dstPitch, unsigned char uc, size_t Width, size_t Height),
                          rows(dstDevice, dstPitch, uc, 1, Width, Height))
QUORVANE_DRIVER_SYNC_FILL(cuMemsetD2D16_v2, "cuMemsetD2D16", "cuMemsetD2D16_ptds",
                          (CUdeviceptr dstDevice, size_t dstPitch, unsigned short us, size_t Width, size_t Height),
                          rows(dstDevice, dstPitch, us, 2, Width, Height))
QUORVANE_DRIVER_SYNC_FILL(cuMemsetD2D32_v2, "cuMemsetD2D32", "cuMemsetD2D32_ptds",
                          (CUdeviceptr dstDevice, size_t dstPitch, unsigned int ui, size_t Width, size_t Height),
                          rows(dstDevice, dstPitch, ui, 4, Width, Height))

QUORVANE_DRIVER_ASYNC_FILL(cuMemsetD8Async, "cuMemsetD8Async",
                           (CUdeviceptr dstDevice, unsigned char uc, size_t N, CUstream hStream),
                           linear(dstDevice, uc, 1, N))
QUORVANE_DRIVER_ASYNC_FILL(cuMemsetD16Async, "cuMemsetD16Async",
                           (CUdeviceptr dstDevice, unsigned short us, size_t N, CUstream hStream),
                           linear(dstDevice, us, 2, N))
QUORVANE_DRIVER_ASYNC_FILL(cuMemsetD32Async, "cuMemsetD32Async",
                           (CUdeviceptr dstDevice, unsigned int ui, size_t N, CUstream hStream),
                           linear(dstDevice, ui, 4, N))
QUORVANE_DRIVER_ASYNC_FILL(cuMemsetD2D8Async, "cuMemsetD2D8Async",
                           (CUdeviceptr dstDevice, size_t dstPitch, unsigned char uc, size_t Width, size_t Height,
                            CUstream hStream),
                           rows(dstDevice, dstPitch, uc, 1, Width, Height))
QUORVANE_DRIVER_ASYNC_FILL(cuMemsetD2D16Async, "cuMemsetD32Async",
                           (CUdeviceptr dstDevice, size_t dstPitch, unsigned short us, size_t Width, size_t Height,
                            CUstream hStream),
                           rows(dstDevice, dstPitch, us, 2, Width, Height))
QUORVANE_DRIVER_ASYNC_FILL(cuMemsetD2D32Async, "cuMemsetD32Async",
                           (CUdeviceptr dstDevice, size_t dstPitch, unsigned int ui, size_t Width, size_t Height,
                            CUstream hStream),
                           rows(dstDevice, dstPitch, ui, 4, Width, Height))

// A 32-bit store of one element, a fill of one element in stream order
// (no flag changes that).

#define QUORVANE_WRITE_VALUE32(name)                                                                            \
  QUORVANE_EXPORT CUresult name(CUstream stream, CUdeviceptr addr, cuuint32_t value, unsigned int) {          \
    return driverFill("cuMemsetD32Async", stream, Kind::asynchronous, linear(addr, value, 4, 1));             \
  }                                                                                                             \
  QUORVANE_EXPORT CUresult name##_ptds(CUstream stream, CUdeviceptr addr, cuuint32_t value, unsigned int) {   \
    return driverFill("cuMemsetD32Async", perThread(stream), Kind::asynchronous, linear(addr, value, 4, 1));  \
  }                                                                                                             \
  QUORVANE_EXPORT CUresult name##_ptsz(CUstream stream, CUdeviceptr addr, cuuint32_t value, unsigned int) {   \
    return driverFill("cuMemsetD32Async", perThread(stream), Kind::asynchronous, linear(addr, value, 4, 1));  \
  }

QUORVANE_WRITE_VALUE32(cuStreamWriteValue32)
QUORVANE_WRITE_VALUE32(cuStreamWriteValue32_v2)

} // extern "C"
