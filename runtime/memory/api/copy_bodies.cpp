#include "memory/api/copy_bodies.h"

#include <quorvane/library_context.h>

#include "code/host_symbol_registry.h"
#include "code/linked_symbol.h"
#include "code/registered_symbols.h"
#include "core/cuda_context.h"
#include "core/cuda_context_registry.h"
#include "core/device.h"
#include "core/foundation/api_error.h"
#include "core/foundation/library_context_access.h"
#include "core/foundation/thread_state.h"
#include "engine/api/stream_handle.h"
#include "engine/stream.h"

namespace quorvane {
namespace {

[[noreturn]] void refuse(const char* text) { throw ApiError(cudaErrorInvalidValue, "%s", text); }

void requireNonNull(const void* pointer, const char* name) {
  if (!pointer) throw ApiError(cudaErrorInvalidValue, "`%s` is null", name);
}

/// a * b + c, refused with code 1 when it wraps.
std::uint64_t multiplyAdd(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::uint64_t out = 0;
  if (!checkedMultiplyAdd(a, b, c, out)) refuse("Copy extent or pitch overflows the address space");
  return out;
}

/// One side of a three-dimensional copy through a pointer.
struct PitchedSide {
  std::uint64_t base, pitch, rows, widthBytes;
};

PitchedSide pitchedSide(const cudaPitchedPtr& ptr) {
  return {reinterpret_cast<std::uint64_t>(ptr.ptr), ptr.pitch, ptr.ysize, ptr.xsize};
}

void checkPosition(const PitchedSide& side, const cudaPos& pos, const cudaExtent& extent) {
  if (multiplyAdd(1, pos.x, extent.width) > side.pitch) refuse("out of bounds copy in pitched X axis");
  if (extent.depth >= 2 && multiplyAdd(1, pos.y, extent.height) > side.rows)
    refuse("out of bounds copy in pitched Y axis");
}

std::uint64_t addressOf(const PitchedSide& side, const cudaPos& pos) {
  const std::uint64_t slice = multiplyAdd(side.pitch, side.rows, 0);
  return multiplyAdd(pos.z, slice, multiplyAdd(pos.y, side.pitch, multiplyAdd(1, side.base, pos.x)));
}

Stream::ApiKind kindOf(bool async) { return async ? Stream::ApiKind::asynchronous : Stream::ApiKind::synchronous; }

} // namespace

CopyGeometry normalizeMemcpy3DParms(const cudaMemcpy3DParms& p) {
  if (!p.dstArray && !p.dstPtr.ptr) refuse("Destination is nullptr.");
  if (p.dstArray && p.dstPtr.ptr) refuse("Destination is both array and pointer.");
  if (!p.srcArray && !p.srcPtr.ptr) refuse("Source is nullptr.");
  if (p.srcArray && p.srcPtr.ptr) refuse("Source is both array and pointer.");
  if (p.dstArray || p.srcArray)
    throw ApiError(cudaErrorNotSupported, "%s", "Copies with CUDA arrays are not available in this build");
  if (p.dstPtr.pitch < p.dstPtr.xsize) refuse("p->dstPtr.pitch < p->dstPtr.xsize");
  if (p.srcPtr.pitch < p.srcPtr.xsize) refuse("src xsize or width out of bounds of src pitch");
  const PitchedSide src = pitchedSide(p.srcPtr);
  const PitchedSide dst = pitchedSide(p.dstPtr);
  checkPosition(src, p.srcPos, p.extent);
  checkPosition(dst, p.dstPos, p.extent);

  CopyGeometry g;
  g.dst = addressOf(dst, p.dstPos);
  g.src = addressOf(src, p.srcPos);
  g.dstPitch = dst.pitch;
  g.srcPitch = src.pitch;
  g.dstSlicePitch = multiplyAdd(dst.pitch, dst.rows, 0);
  g.srcSlicePitch = multiplyAdd(src.pitch, src.rows, 0);
  g.width = p.extent.width;
  g.height = p.extent.height;
  g.depth = p.extent.depth;
  const bool contiguous = dst.rows == g.height && src.rows == g.height &&
                          g.dstSlicePitch == multiplyAdd(g.dstPitch, g.height, 0) &&
                          g.srcSlicePitch == multiplyAdd(g.srcPitch, g.height, 0);
  if (contiguous) {
    g.height = multiplyAdd(g.height, g.depth, 0);
    g.dstSlicePitch = multiplyAdd(g.dstSlicePitch, g.depth, 0);
    g.srcSlicePitch = multiplyAdd(g.srcSlicePitch, g.depth, 0);
    g.depth = 1;
  }
  return g;
}

} // namespace quorvane

namespace veldo::cuda {

using quorvane::CopyGeometry;

void copyMemory1D(void* dst, const void* src, std::uint64_t count, CUstream handle, bool async) {
  if (count == 0) return;
  quorvane::requireNonNull(dst, "dst");
  quorvane::requireNonNull(src, "src");
  if (count > (std::uint64_t{1} << 48)) quorvane::refuse("memcpy size exceeds 2^48 bytes. Underflow?");
  quorvane::Stream& stream = veldo::cuda::resolveStream(handle);
  if (!async) contextOf(stream).checkDeviceTraps();
  CopyGeometry g;
  g.dst = reinterpret_cast<std::uint64_t>(dst);
  g.src = reinterpret_cast<std::uint64_t>(src);
  g.width = count;
  stream.copyMemory(quorvane::kindOf(async), g, nullptr);
}

void copyMemory2D(void* dst, std::uint64_t dpitch, const void* src, std::uint64_t spitch, std::uint64_t width,
                  std::uint64_t height, CUstream handle, bool async) {
  if (width == 0 || height == 0) return;
  quorvane::requireNonNull(dst, "dst");
  quorvane::requireNonNull(src, "src");
  if (dpitch < width) quorvane::refuse("dpitch < width");
  if (spitch < width) quorvane::refuse("spitch < width");
  CopyGeometry g;
  g.dst = reinterpret_cast<std::uint64_t>(dst);
  g.src = reinterpret_cast<std::uint64_t>(src);
  g.width = width;
  g.height = height;
  g.dstPitch = dpitch;
  g.srcPitch = spitch;
  veldo::cuda::resolveStream(handle).copyMemory(quorvane::kindOf(async), g, nullptr);
}

void copyMemory3D(const cudaMemcpy3DParms* p, CUstream handle, bool async) {
  quorvane::requireNonNull(p, "p");
  if (p->extent.width == 0 || p->extent.height == 0 || p->extent.depth == 0) return;
  const CopyGeometry g = quorvane::normalizeMemcpy3DParms(*p);
  veldo::cuda::resolveStream(handle).copyMemory(quorvane::kindOf(async), g, nullptr);
}

cudaMemcpy3DParms convertMemcpy3DPeer(const cudaMemcpy3DPeerParms* p) {
  quorvane::requireNonNull(p, "p");
  cudaMemcpy3DParms out{};
  out.srcArray = p->srcArray;
  out.srcPos = p->srcPos;
  out.srcPtr = p->srcPtr;
  out.dstArray = p->dstArray;
  out.dstPos = p->dstPos;
  out.dstPtr = p->dstPtr;
  out.extent = p->extent;
  out.kind = cudaMemcpyDefault;
  return out;
}

cudaMemcpy3DParms convertMemcpy3DDescriptor(const CUDA_MEMCPY3D* d) {
  quorvane::requireNonNull(d, "pCopy");
  if (d->srcMemoryType == CU_MEMORYTYPE_ARRAY || d->dstMemoryType == CU_MEMORYTYPE_ARRAY)
    throw quorvane::ApiError(cudaErrorNotSupported, "%s", "Copies with CUDA arrays are not available in this build");
  cudaMemcpy3DParms out{};
  auto pointer = [](CUmemorytype type, const void* host, CUdeviceptr device) {
    return type == CU_MEMORYTYPE_HOST ? const_cast<void*>(host) : reinterpret_cast<void*>(device);
  };
  out.srcPos = {d->srcXInBytes, d->srcY, d->srcZ};
  out.srcPtr = {pointer(d->srcMemoryType, d->srcHost, d->srcDevice), d->srcPitch, 0, d->srcHeight};
  out.dstPos = {d->dstXInBytes, d->dstY, d->dstZ};
  out.dstPtr = {pointer(d->dstMemoryType, d->dstHost, d->dstDevice), d->dstPitch, 0, d->dstHeight};
  out.extent = {d->WidthInBytes, d->Height, d->Depth};
  out.kind = cudaMemcpyDefault;
  return out;
}

void copySymbolMemory(void* ptr, const void* symbol, std::uint64_t count, std::uint64_t offset, CUstream handle,
                      bool async, bool toSymbol) {
  quorvane::requireNonNull(ptr, "ptr");
  quorvane::requireNonNull(symbol, "symbol");
  if (count == 0) return;
  quorvane::ThreadState& state = quorvane::currentThreadState();
  const int ordinal = static_cast<int>(quorvane::currentContextOf(state)->device->ordinal);
  quorvane::RegisteredVariable* variable = quorvane::libraryContext()->variableRegistry->lookupHostAddress(symbol);
  const quorvane::LinkedSymbol* linked = variable->getDeviceSymbol(ordinal);
  // An offset near 2^64 must not wrap past the check.
  const std::uint64_t end = quorvane::multiplyAdd(1, offset, count);
  if (end > linked->size) throw quorvane::ApiError(cudaErrorIllegalAddress, "%s", "memory copy past end of symbol");
  CopyGeometry g;
  const std::uint64_t address = linked->address + offset;
  g.dst = toSymbol ? address : reinterpret_cast<std::uint64_t>(ptr);
  g.src = toSymbol ? reinterpret_cast<std::uint64_t>(ptr) : address;
  g.width = count;
  veldo::cuda::resolveStream(handle).copyMemory(quorvane::kindOf(async), g, nullptr);
}

} // namespace veldo::cuda
