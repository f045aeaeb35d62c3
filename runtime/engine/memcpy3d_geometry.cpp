/*
 * Turns a three-dimensional copy record into one CopyGeometry. Each side, array or pitched
 * pointer, is first reduced to a Side: base address, row pitch, slice pitch, row count and element
 * size. Both sides are then bounds-checked, and their positions are folded into start addresses.
 * When both sides' slices lie back to back, the box is flattened into a single tall slice.
 */
#include "engine/memcpy3d_geometry.h"

#include "foundation/api_error.h"

namespace quorvane {
namespace {

[[noreturn]] void refuseRecord(const char* text) { throw ApiError(cudaErrorInvalidValue, "%s", text); }

/// One side of a three-dimensional copy: a pitched pointer or an array.
struct Side {
  // For a pointer side, elementSize is 1, so x positions are bytes and rows is the pointer's
  // ysize.
  std::uint64_t base, pitch, slicePitch, rows, elementSize;
  const CUDAArray* array;
};

// The returned Side points into the array that `use` holds, so `use` must outlive it. For a
// pointer, the slice pitch is pitch × ysize; for example, 512 × 100 gives 51200.
Side sideOf(cudaArray_const_t handle, const cudaPitchedPtr& ptr, ArrayUse& use) {
  if (handle) {
    use = useArray(handle);
    const CUDAArray& array = *use;
    return {array.address, array.pitch, array.slicePitch, array.height, array.elementSize(), &array};
  }
  return {reinterpret_cast<std::uint64_t>(ptr.ptr), ptr.pitch, multiplyAdd(ptr.pitch, ptr.ysize, 0), ptr.ysize, 1,
          nullptr};
}

// An array of height or depth 0 still admits one row or slice at position 0.
std::uint64_t atLeastOne(std::uint64_t value) { return value ? value : 1; }

// Array sides are checked in elements on all three axes. A pitched side checks x in bytes against
// its pitch, checks y only for copies of two or more slices, and never checks z.
void checkPosition(const Side& side, const cudaPos& pos, const cudaExtent& extent, std::uint64_t widthBytes) {
  if (const CUDAArray* array = side.array) {
    if (multiplyAdd(1, pos.x, extent.width) > array->width) refuseRecord("out of bounds copy in array X axis");
    if (multiplyAdd(1, pos.y, extent.height) > atLeastOne(array->height))
      refuseRecord("out of bounds copy in array Y axis");
    if (multiplyAdd(1, pos.z, extent.depth) > atLeastOne(array->depth))
      refuseRecord("out of bounds copy in array Z axis");
    return;
  }
  if (multiplyAdd(1, pos.x, widthBytes) > side.pitch) refuseRecord("out of bounds copy in pitched X axis");
  if (extent.depth >= 2 && multiplyAdd(1, pos.y, extent.height) > side.rows)
    refuseRecord("out of bounds copy in pitched Y axis");
}

// For example, base 0x1000, position (4, 2, 1), element size 4, pitch 256 and slice pitch 2048
// give 0x1000 + 16 + 512 + 2048 = 0x1A10.
std::uint64_t addressOf(const Side& side, const cudaPos& pos) {
  return multiplyAdd(pos.z, side.slicePitch,
                     multiplyAdd(pos.y, side.pitch, multiplyAdd(pos.x, side.elementSize, side.base)));
}

} // namespace

CopyGeometry normalizeMemcpy3DParms(const cudaMemcpy3DParms& p, CopyArrayUses& uses) {
  if (!p.dstArray && !p.dstPtr.ptr) refuseRecord("Destination is nullptr.");
  if (p.dstArray && p.dstPtr.ptr) refuseRecord("Destination is both array and pointer.");
  if (!p.srcArray && !p.srcPtr.ptr) refuseRecord("Source is nullptr.");
  if (p.srcArray && p.srcPtr.ptr) refuseRecord("Source is both array and pointer.");
  if (!p.dstArray && p.dstPtr.pitch < p.dstPtr.xsize) refuseRecord("p->dstPtr.pitch < p->dstPtr.xsize");
  if (!p.srcArray && p.srcPtr.pitch < p.srcPtr.xsize) refuseRecord("src xsize or width out of bounds of src pitch");
  // Holds are taken on the source first, then the destination.
  const Side src = sideOf(p.srcArray, p.srcPtr, uses.src);
  const Side dst = sideOf(p.dstArray, p.dstPtr, uses.dst);
  if (src.array && dst.array && src.elementSize != dst.elementSize) refuseRecord("Array element sizes are not equal");
  // The extent's width counts elements when either side is an array.
  const std::uint64_t element = dst.array ? dst.elementSize : src.elementSize;
  const std::uint64_t widthBytes = multiplyAdd(p.extent.width, element, 0);
  checkPosition(src, p.srcPos, p.extent, widthBytes);
  checkPosition(dst, p.dstPos, p.extent, widthBytes);

  CopyGeometry g;
  g.dst = addressOf(dst, p.dstPos);
  g.src = addressOf(src, p.srcPos);
  g.dstPitch = dst.pitch;
  g.srcPitch = src.pitch;
  g.dstSlicePitch = dst.slicePitch;
  g.srcSlicePitch = src.slicePitch;
  g.width = widthBytes;
  g.height = p.extent.height;
  g.depth = p.extent.depth;
  // Slices abut when each side's rows equal the copy height and its slice pitch is pitch × height.
  // Height 100 and depth 4 then become height 400 and depth 1, with each slice pitch scaled by the
  // depth.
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
