/*
 * Runs the copy entry points of both APIs down to one stream copy. Each body checks its arguments
 * and returns early on an empty extent. It then fills a CopyGeometry with byte addresses, width,
 * height and pitches, and passes it to the resolved stream's copyMemory with a synchronous or
 * asynchronous kind. Three-dimensional copies first go through normalizeMemcpy3DParms, whose
 * CopyArrayUses also feed the swizzle lookup. The driver's CUDA_MEMCPY3D records and the runtime's
 * peer record are rewritten into cudaMemcpy3DParms here, so one 3D path serves all of them. Symbol
 * copies find the device copy of a registered variable for the current context's device and bound
 * the range by that copy's size.
 */
#include "memory/api/copy_bodies.h"

#include <quorvane/library_context.h>

#include "code/host_symbol_registry.h"
#include "code/linked_symbol.h"
#include "code/registered_symbols.h"
#include "context/cuda_context.h"
#include "context/cuda_context_registry.h"
#include "context/device.h"
#include "foundation/api_error.h"
#include "foundation/library_context_access.h"
#include "foundation/thread_state.h"
#include "engine/api/stream_handle.h"
#include "engine/array_swizzle.h"
#include "engine/memcpy3d_geometry.h"
#include "engine/stream.h"
#include "memory/cuda_array.h"
#include "memory/api/copy_arguments.h"

namespace veldo::cuda {

using namespace quorvane::copy_arguments;
using quorvane::CopyGeometry;

// The stream handle is checked before the zero-count shortcut, so a bad handle fails even for an
// empty copy. Null pointers are judged only once there is something to copy.
void copyMemory1D(void* dst, const void* src, std::uint64_t count, CUstream handle, bool async) {
  checkStreamHandle(handle);
  if (count == 0) return;
  requireNonNull(dst, "dst");
  requireNonNull(src, "src");
  // Exactly 2^48 bytes still passes; 2^48 + 1 is refused with code 1.
  if (count > (std::uint64_t{1} << 48)) refuse("memcpy size exceeds 2^48 bytes. Underflow?");
  quorvane::Stream& stream = veldo::cuda::resolveStream(handle);
  // Only the two addresses and the width are set; every other geometry field keeps CopyGeometry's
  // default.
  CopyGeometry g;
  g.dst = reinterpret_cast<std::uint64_t>(dst);
  g.src = reinterpret_cast<std::uint64_t>(src);
  g.width = count;
  stream.copyMemory(kindOf(async), g, nullptr);
}

void copyMemory2D(void* dst, std::uint64_t dpitch, const void* src, std::uint64_t spitch, std::uint64_t width,
                  std::uint64_t height, CUstream handle, bool async) {
  checkStreamHandle(handle);
  // An empty width or height returns before the pointers are checked, so null pointers pass for an
  // empty copy.
  if (width == 0 || height == 0) return;
  requireNonNull(dst, "dst");
  requireNonNull(src, "src");
  CopyGeometry g;
  // For height 1, rowPitch returns 0 for both sides whatever the caller passed. With width 64 and
  // height 2, a dpitch of 32 is refused as "dpitch < width", while a dpitch of 64 is kept.
  g.dstPitch = rowPitch(dpitch, width, height, "dpitch < width");
  g.srcPitch = rowPitch(spitch, width, height, "spitch < width");
  g.dst = reinterpret_cast<std::uint64_t>(dst);
  g.src = reinterpret_cast<std::uint64_t>(src);
  g.width = width;
  g.height = height;
  veldo::cuda::resolveStream(handle).copyMemory(kindOf(async), g, nullptr);
}

void copyMemory3D(const cudaMemcpy3DParms* p, CUstream handle, bool async) {
  // The record is checked before the handle because its extent must be read. Any zero dimension
  // returns before normalization, so the positions and arrays of an empty copy are never judged.
  requireNonNull(p, "p");
  checkStreamHandle(handle);
  if (p->extent.width == 0 || p->extent.height == 0 || p->extent.depth == 0) return;
  quorvane::CopyArrayUses uses;
  // Normalization turns the record into byte geometry and fills `uses` with the arrays on either
  // side. copySwizzle reads those entries, and `uses` lives until the copy call below returns.
  const CopyGeometry g = quorvane::normalizeMemcpy3DParms(*p, uses);
  const quorvane::Swizzle swizzle = quorvane::copySwizzle(uses.dst.get(), uses.src.get());
  // A swizzle mode of 0 is passed as a null swizzle.
  veldo::cuda::resolveStream(handle).copyMemory(kindOf(async), g, swizzle.mode != 0 ? &swizzle : nullptr);
}

cudaMemcpy3DParms convertMemcpy3DPeer(const cudaMemcpy3DPeerParms* p) {
  requireNonNull(p, "p");
  cudaMemcpy3DParms out{};
  out.srcArray = p->srcArray;
  out.srcPos = p->srcPos;
  out.srcPtr = p->srcPtr;
  out.dstArray = p->dstArray;
  out.dstPos = p->dstPos;
  out.dstPtr = p->dstPtr;
  out.extent = p->extent;
  // The kind is forced to default, so the copy's direction follows from the addresses rather than
  // from any kind the caller set.
  out.kind = cudaMemcpyDefault;
  return out;
}

namespace {

/// One side of a driver three-dimensional record in the runtime's terms: an
/// array side's byte offset becomes a count of elements.
void convertSide(CUmemorytype type, const void* host, CUdeviceptr device, CUarray array, std::size_t xInBytes,
                 std::size_t pitch, std::size_t height, cudaArray_t& outArray, cudaPitchedPtr& outPtr,
                 std::size_t& outX) {
  checkMemoryType(type);
  // An array side writes only the array and x, so outPtr keeps its zero value. A null array leaves
  // x in bytes, because there is no element size to divide by. For example, xInBytes 12 on an
  // array of 4-byte elements gives x 3.
  if (type == CU_MEMORYTYPE_ARRAY) {
    outArray = reinterpret_cast<cudaArray_t>(array);
    outX = array ? xInBytes / arrayElementSize(array) : xInBytes;
    return;
  }
  outX = xInBytes;
  // Device and unified sides both take the device address; only a host side uses the host pointer.
  // xsize is set to 0 and ysize to the record's height.
  outPtr = {type == CU_MEMORYTYPE_HOST ? const_cast<void*>(host) : reinterpret_cast<void*>(device), pitch, 0, height};
}

} // namespace

void checkMemoryType(CUmemorytype type) {
  switch (type) {
  case CU_MEMORYTYPE_HOST:
  case CU_MEMORYTYPE_DEVICE:
  case CU_MEMORYTYPE_ARRAY:
  case CU_MEMORYTYPE_UNIFIED: return;
  }
  throw quorvane::ApiError(cudaErrorInvalidValue, "Memory type %d is not one of host, device, array and unified",
                           static_cast<int>(type));
}

std::uint64_t arrayElementSize(const void* handle) {
  const std::uint64_t size = quorvane::useArray(handle)->elementSize();
  // Arrays of zero-bit channels hold nothing a byte offset could address.
  if (size == 0) refuse("Array element size is zero");
  return size;
}

cudaMemcpy3DParms convertMemcpy3DDescriptor(const CUDA_MEMCPY3D* d) {
  requireNonNull(d, "pCopy");
  cudaMemcpy3DParms out{};
  convertSide(d->srcMemoryType, d->srcHost, d->srcDevice, d->srcArray, d->srcXInBytes, d->srcPitch, d->srcHeight,
              out.srcArray, out.srcPtr, out.srcPos.x);
  convertSide(d->dstMemoryType, d->dstHost, d->dstDevice, d->dstArray, d->dstXInBytes, d->dstPitch, d->dstHeight,
              out.dstArray, out.dstPtr, out.dstPos.x);
  out.srcPos.y = d->srcY;
  out.srcPos.z = d->srcZ;
  out.dstPos.y = d->dstY;
  out.dstPos.z = d->dstZ;
  // When an array is involved, the runtime extent's width counts elements. The destination array's
  // element size is used first, then the source's, else 1. For example, WidthInBytes 48 to an
  // array of 16-byte elements gives a width of 3.
  std::uint64_t element = 1;
  if (d->dstMemoryType == CU_MEMORYTYPE_ARRAY && d->dstArray) element = arrayElementSize(d->dstArray);
  else if (d->srcMemoryType == CU_MEMORYTYPE_ARRAY && d->srcArray) element = arrayElementSize(d->srcArray);
  out.extent = {d->WidthInBytes / element, d->Height, d->Depth};
  out.kind = cudaMemcpyDefault;
  return out;
}

cudaMemcpy3DParms convertMemcpy3DPeerDescriptor(const CUDA_MEMCPY3D_PEER* d) {
  requireNonNull(d, "pCopy");
  // The non-peer record is value-initialized, so its two context fields are zero. Every other
  // field is copied across one by one.
  CUDA_MEMCPY3D copy{};
  copy.srcXInBytes = d->srcXInBytes;
  copy.srcY = d->srcY;
  copy.srcZ = d->srcZ;
  copy.srcLOD = d->srcLOD;
  copy.srcMemoryType = d->srcMemoryType;
  copy.srcHost = d->srcHost;
  copy.srcDevice = d->srcDevice;
  copy.srcArray = d->srcArray;
  copy.srcPitch = d->srcPitch;
  copy.srcHeight = d->srcHeight;
  copy.dstXInBytes = d->dstXInBytes;
  copy.dstY = d->dstY;
  copy.dstZ = d->dstZ;
  copy.dstLOD = d->dstLOD;
  copy.dstMemoryType = d->dstMemoryType;
  copy.dstHost = d->dstHost;
  copy.dstDevice = d->dstDevice;
  copy.dstArray = d->dstArray;
  copy.dstPitch = d->dstPitch;
  copy.dstHeight = d->dstHeight;
  copy.WidthInBytes = d->WidthInBytes;
  copy.Height = d->Height;
  copy.Depth = d->Depth;
  return convertMemcpy3DDescriptor(&copy);
}

void copySymbolMemory(void* ptr, const void* symbol, std::uint64_t count, std::uint64_t offset, CUstream handle,
                      bool async, bool toSymbol) {
  // Both pointers are checked before the handle and before the empty-count shortcut, so a null ptr
  // fails even when count is 0.
  requireNonNull(ptr, "ptr");
  requireNonNull(symbol, "symbol");
  checkStreamHandle(handle);
  if (count == 0) return;
  quorvane::ThreadState& state = quorvane::currentThreadState();
  // The symbol's device copy is chosen by the ordinal of the current context's device.
  const int ordinal = static_cast<int>(quorvane::currentContextOf(state)->device->ordinal);
  quorvane::RegisteredVariable* variable = quorvane::libraryContext()->variableRegistry->lookupHostAddress(symbol);
  const quorvane::LinkedSymbol* linked = variable->getDeviceSymbol(ordinal);
  // An offset near 2^64 must not wrap past the check.
  const std::uint64_t end = multiplyAdd(1, offset, count);
  // The check is offset + count against the linked size. With size 16, offset 8 and count 8, end
  // is 16 and the copy passes; count 9 fails with cudaErrorIllegalAddress rather than code 1.
  if (end > linked->size) throw quorvane::ApiError(cudaErrorIllegalAddress, "%s", "memory copy past end of symbol");
  CopyGeometry g;
  const std::uint64_t address = linked->address + offset;
  // The direction flag only decides which side gets the symbol's address; the width is the same
  // either way.
  g.dst = toSymbol ? address : reinterpret_cast<std::uint64_t>(ptr);
  g.src = toSymbol ? reinterpret_cast<std::uint64_t>(ptr) : address;
  g.width = count;
  veldo::cuda::resolveStream(handle).copyMemory(kindOf(async), g, nullptr);
}

} // namespace veldo::cuda
