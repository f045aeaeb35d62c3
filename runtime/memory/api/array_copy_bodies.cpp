// The bodies of the copies with a CUDA array side: the array is looked up
// and its box checked before any address is formed, so a freed handle or an
// offset past an edge never reaches the stream; the lookup's hold keeps a
// concurrent free waiting until the copy is enqueued. A tiled array (a mapped
// graphics image) hands its layout record on with the copy; its box is
// addressed as rows of the array's pitch, from which the tiled copy takes
// its place in the surface.
#include <algorithm>
#include <utility>

#include "engine/api/stream_handle.h"
#include "engine/array_swizzle.h"
#include "engine/row_wrapped_copy.h"
#include "engine/stream.h"
#include "memory/api/copy_arguments.h"
#include "memory/api/copy_bodies.h"
#include "memory/cuda_array.h"

namespace quorvane {
namespace {

using namespace copy_arguments;

ArrayUse liveArray(const void* handle, const char* name) {
  requireNonNull(handle, name);
  return useArray(handle);
}

/// Rows a two-dimensional copy moves: a one-dimensional array takes a
/// height of 0 as its one row.
std::uint64_t rowsOf(const CUDAArray& array, std::uint64_t height) {
  if (height != 0) return height;
  return array.height == 0 ? 1 : 0;
}

/// The address of byte wOffset of row hOffset, after checking that `rows`
/// rows of `width` bytes fit the array's first slice.
std::uint64_t boxAddress(const CUDAArray& array, std::uint64_t wOffset, std::uint64_t hOffset, std::uint64_t width,
                         std::uint64_t rows) {
  if (multiplyAdd(1, width, wOffset) > multiplyAdd(array.elementSize(), array.width, 0))
    refuse("width + wOffset too large");
  if (multiplyAdd(1, rows, hOffset) > std::max<std::uint64_t>(array.height, 1)) refuse("height + hOffset too large");
  return multiplyAdd(hOffset, array.pitch, multiplyAdd(1, array.address, wOffset));
}

void enqueue(CUstream handle, bool async, const CopyGeometry& g, const Swizzle& swizzle) {
  veldo::cuda::resolveStream(handle).copyMemory(kindOf(async), g, swizzle.mode != 0 ? &swizzle : nullptr);
}

/// A run of `count` bytes through the array's first slice from byte wOffset
/// of row hOffset, continuing row after row, after checking that it ends
/// before the last row does.
RowWrappedSide arraySide(const CUDAArray& array, std::uint64_t wOffset, std::uint64_t hOffset, std::uint64_t count) {
  const std::uint64_t rowBytes = multiplyAdd(array.elementSize(), array.width, 0);
  const std::uint64_t rows = std::max<std::uint64_t>(array.height, 1);
  if (wOffset >= rowBytes) refuse("width + wOffset too large");
  if (hOffset >= rows) refuse("height + hOffset too large");
  const std::uint64_t room = multiplyAdd(rows - hOffset, rowBytes, 0) - wOffset;
  if (count > room) refuse(rows == 1 ? "width + wOffset too large" : "height + hOffset too large");
  return {multiplyAdd(hOffset, array.pitch, array.address), array.pitch, rowBytes, wOffset};
}

RowWrappedSide linearSide(const void* pointer) { return {reinterpret_cast<std::uint64_t>(pointer), 0, 0, 0}; }

/// Every box is judged before the first is enqueued. A tiled side's run
/// starts and ends on whole elements, and so do its boxes, since its rows
/// are whole elements.
void enqueueRun(CUstream handle, bool async, const RowWrappedSide& dst, const RowWrappedSide& src,
                std::uint64_t count, const Swizzle& swizzle) {
  const llvm::SmallVector<CopyGeometry, 4> boxes = rowWrappedBoxes(dst, src, count);
  for (const CopyGeometry& box : boxes) box.checkArithmetic();
  Stream& stream = veldo::cuda::resolveStream(handle);
  for (const CopyGeometry& box : boxes) stream.copyMemory(kindOf(async), box, swizzle.mode != 0 ? &swizzle : nullptr);
}

} // namespace
} // namespace quorvane

namespace veldo::cuda {

using namespace quorvane::copy_arguments;
using quorvane::CopyGeometry;
using quorvane::CUDAArray;

void copyMemory2DToArray(cudaArray_const_t dst, std::uint64_t wOffset, std::uint64_t hOffset, const void* src,
                         std::uint64_t spitch, std::uint64_t width, std::uint64_t height, CUstream stream,
                         bool async) {
  checkStreamHandle(stream);
  const quorvane::ArrayUse held = quorvane::liveArray(dst, "dst");
  const CUDAArray& array = *held;
  const std::uint64_t rows = quorvane::rowsOf(array, height);
  if (width == 0 || rows == 0) return;
  requireNonNull(src, "src");
  CopyGeometry g;
  g.srcPitch = rowPitch(spitch, width, rows, "spitch < width");
  g.dst = quorvane::boxAddress(array, wOffset, hOffset, width, rows);
  g.src = reinterpret_cast<std::uint64_t>(src);
  g.width = width;
  g.height = rows;
  g.dstPitch = array.pitch;
  const quorvane::Swizzle swizzle = quorvane::arraySwizzle(array);
  quorvane::requireWholeElements(swizzle, wOffset, width);
  quorvane::enqueue(stream, async, g, swizzle);
}

void copyMemoryToArray(cudaArray_const_t dst, std::uint64_t wOffset, std::uint64_t hOffset, const void* src,
                       std::uint64_t count, CUstream stream, bool async) {
  const quorvane::ArrayUse held = quorvane::liveArray(dst, "dst");
  if (count == 0) return;
  requireNonNull(src, "src");
  const quorvane::Swizzle swizzle = quorvane::arraySwizzle(*held);
  quorvane::requireWholeElements(swizzle, wOffset, count);
  quorvane::enqueueRun(stream, async, quorvane::arraySide(*held, wOffset, hOffset, count), quorvane::linearSide(src),
                       count, swizzle);
}

void copyMemory2DFromArray(void* dst, std::uint64_t dpitch, cudaArray_const_t src, std::uint64_t wOffset,
                           std::uint64_t hOffset, std::uint64_t width, std::uint64_t height, CUstream stream,
                           bool async) {
  checkStreamHandle(stream);
  if (width == 0) return;
  const quorvane::ArrayUse held = quorvane::liveArray(src, "src");
  const CUDAArray& array = *held;
  const std::uint64_t rows = quorvane::rowsOf(array, height);
  if (rows == 0) return;
  requireNonNull(dst, "dst");
  CopyGeometry g;
  g.dstPitch = rowPitch(dpitch, width, rows, "dpitch < width");
  g.dst = reinterpret_cast<std::uint64_t>(dst);
  g.src = quorvane::boxAddress(array, wOffset, hOffset, width, rows);
  g.width = width;
  g.height = rows;
  g.srcPitch = array.pitch;
  const quorvane::Swizzle swizzle = quorvane::arraySwizzle(array);
  quorvane::requireWholeElements(swizzle, wOffset, width);
  quorvane::enqueue(stream, async, g, swizzle);
}

void copyMemoryFromArray(void* dst, cudaArray_const_t src, std::uint64_t wOffset, std::uint64_t hOffset,
                         std::uint64_t count, CUstream stream, bool async) {
  if (count == 0) return;
  const quorvane::ArrayUse held = quorvane::liveArray(src, "src");
  requireNonNull(dst, "dst");
  const quorvane::Swizzle swizzle = quorvane::arraySwizzle(*held);
  quorvane::requireWholeElements(swizzle, wOffset, count);
  quorvane::enqueueRun(stream, async, quorvane::linearSide(dst), quorvane::arraySide(*held, wOffset, hOffset, count),
                       count, swizzle);
}

void copyMemory2DArrayToArray(cudaArray_const_t dst, std::uint64_t wOffsetDst, std::uint64_t hOffsetDst,
                              cudaArray_const_t src, std::uint64_t wOffsetSrc, std::uint64_t hOffsetSrc,
                              std::uint64_t width, std::uint64_t height, CUstream stream, bool async) {
  checkStreamHandle(stream);
  const quorvane::ArrayUse heldDst = quorvane::liveArray(dst, "dst");
  const quorvane::ArrayUse heldSrc = quorvane::liveArray(src, "src");
  const CUDAArray& to = *heldDst;
  const CUDAArray& from = *heldSrc;
  const std::uint64_t rows = std::min(quorvane::rowsOf(to, height), quorvane::rowsOf(from, height));
  if (width == 0 || rows == 0) return;
  CopyGeometry g;
  g.dst = quorvane::boxAddress(to, wOffsetDst, hOffsetDst, width, rows);
  g.src = quorvane::boxAddress(from, wOffsetSrc, hOffsetSrc, width, rows);
  g.width = width;
  g.height = rows;
  g.dstPitch = to.pitch;
  g.srcPitch = from.pitch;
  const quorvane::Swizzle swizzle = quorvane::copySwizzle(&to, &from);
  quorvane::requireWholeElements(swizzle, to.swizzle.mode != 0 ? wOffsetDst : wOffsetSrc, width);
  quorvane::enqueue(stream, async, g, swizzle);
}

void copyMemoryArrayToArray(cudaArray_const_t dst, std::uint64_t wOffsetDst, std::uint64_t hOffsetDst,
                            cudaArray_const_t src, std::uint64_t wOffsetSrc, std::uint64_t hOffsetSrc,
                            std::uint64_t count, CUstream stream, bool async) {
  const quorvane::ArrayUse heldDst = quorvane::liveArray(dst, "dst");
  const quorvane::ArrayUse heldSrc = quorvane::liveArray(src, "src");
  if (count == 0) return;
  const quorvane::Swizzle swizzle = quorvane::copySwizzle(heldDst.get(), heldSrc.get());
  quorvane::requireWholeElements(swizzle, heldDst->swizzle.mode != 0 ? wOffsetDst : wOffsetSrc, count);
  const quorvane::RowWrappedSide to = quorvane::arraySide(*heldDst, wOffsetDst, hOffsetDst, count);
  quorvane::enqueueRun(stream, async, to, quorvane::arraySide(*heldSrc, wOffsetSrc, hOffsetSrc, count), count,
                       swizzle);
}

ArrayByteAddress arrayByteAddress(const void* handle, std::uint64_t offset, std::uint64_t count, const char* name) {
  quorvane::ArrayUse held = quorvane::liveArray(handle, name);
  const CUDAArray& array = *held;
  // Its bytes do not lie in the order of the rows.
  if (array.swizzle.mode != 0)
    throw quorvane::ApiError(cudaErrorNotSupported, "%s", "A byte-addressed copy of a tiled array is not supported");
  // The last slice ends after its last row, whatever the slice pitch.
  const std::uint64_t lastSlice = std::max<std::uint64_t>(array.depth, 1) - 1;
  const std::uint64_t size =
      multiplyAdd(lastSlice, array.slicePitch, multiplyAdd(std::max<std::uint64_t>(array.height, 1), array.pitch, 0));
  if (multiplyAdd(1, offset, count) > size) refuse("offset + ByteCount exceeds the array");
  return {std::move(held), array.address + offset};
}

} // namespace veldo::cuda
