/*
 * Checks and simplifies copy boxes. applyPitchDefaults fills in zero pitches. reduce folds
 * contiguous rows and slices into fewer dimensions. checkArithmetic refuses boxes whose ends or
 * byte counts would wrap. Every overflow is refused with cudaErrorInvalidValue.
 */
#include "engine/copy_geometry.h"

#include "foundation/api_error.h"

namespace quorvane {
namespace {

[[noreturn]] void refuseWrap() {
  throw ApiError(cudaErrorInvalidValue, "%s", "Copy extent or pitch overflows the address space");
}

std::uint64_t checkedSpan(std::uint64_t width, std::uint64_t height, std::uint64_t depth, std::uint64_t pitch,
                          std::uint64_t slicePitch) {
  // An empty box spans nothing; returning here also keeps height - 1 and depth - 1 from wrapping.
  if (width == 0 || height == 0 || depth == 0) return 0;
  std::uint64_t rows = 0;
  std::uint64_t span = 0;
  // The span is (height - 1) x pitch + width + (depth - 1) x slicePitch: width 10 with 3 rows at
  // pitch 16 in one slice gives 42.
  if (!checkedMultiplyAdd(pitch, height - 1, width, rows) || !checkedMultiplyAdd(slicePitch, depth - 1, rows, span))
    refuseWrap();
  return span;
}

} // namespace

bool checkedMultiplyAdd(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t& out) {
  std::uint64_t product = 0;
  return !__builtin_mul_overflow(a, b, &product) && !__builtin_add_overflow(product, c, &out);
}

std::uint64_t multiplyAdd(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::uint64_t out = 0;
  if (!checkedMultiplyAdd(a, b, c, out)) refuseWrap();
  return out;
}

void CopyGeometry::applyPitchDefaults() {
  if (dstPitch == 0) dstPitch = width;
  if (srcPitch == 0) srcPitch = width;
  if (dstSlicePitch == 0 && !checkedMultiplyAdd(dstPitch, height, 0, dstSlicePitch)) refuseWrap();
  if (srcSlicePitch == 0 && !checkedMultiplyAdd(srcPitch, height, 0, srcSlicePitch)) refuseWrap();
}

void CopyGeometry::reduce() {
  // Products that would wrap never equal a slice pitch: such a rule does
  // not apply.
  auto times = [](std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return checkedMultiplyAdd(a, b, 0, out); };
  for (;;) {
    const CopyGeometry before = *this;
    std::uint64_t dstRows = 0, srcRows = 0, merged = 0;
    // Slices that follow each other without a gap become more rows: 3 slices of 4 rows, at pitch
    // 128 and slice pitch 512, become 12 rows.
    if (depth >= 2 && times(dstPitch, height, dstRows) && dstRows == dstSlicePitch &&
        times(srcPitch, height, srcRows) && srcRows == srcSlicePitch && times(height, depth, merged)) {
      height = merged;
      depth = 1;
    } else if (height >= 2 && dstPitch == width && srcPitch == width && times(width, height, merged)) {
      width = merged;
      height = 1;
      if (depth >= 2) {
        height = depth;
        depth = 1;
        dstPitch = dstSlicePitch;
        srcPitch = srcSlicePitch;
      }
    } else if (height == 1 && depth >= 2) {
      height = depth;
      depth = 1;
      dstPitch = dstSlicePitch;
      srcPitch = srcSlicePitch;
    } else if (height == 1 && depth <= 1) {
      // A single row never steps to a next row, so both pitches are set to the width and the next
      // pass finds nothing to change.
      dstPitch = srcPitch = width;
    }
    if (*this == before) break;
  }
  if (depth == 1) {
    // The box fitted before the reduction, so one slice of it does too.
    dstSlicePitch = dstPitch * height;
    srcSlicePitch = srcPitch * height;
  }
}

void CopyGeometry::checkArithmetic() const {
  std::uint64_t end = 0, total = 0, rounded = 0;
  if (__builtin_add_overflow(dst, dstSpan(), &end) || __builtin_add_overflow(src, srcSpan(), &end)) refuseWrap();
  if (!checkedMultiplyAdd(width, height, 0, total) || !checkedMultiplyAdd(total, depth, 0, total)) refuseWrap();
  // Also checks that rowBytes() x height x depth, the staging size the copy plan uses, fits 64
  // bits.
  if (!checkedMultiplyAdd(1, width, 3, rounded) || !checkedMultiplyAdd(rounded & ~std::uint64_t{3}, height, 0, total) ||
      !checkedMultiplyAdd(total, depth, 0, total))
    refuseWrap();
}

std::uint64_t CopyGeometry::span(std::uint64_t pitch, std::uint64_t slicePitch) const {
  return checkedSpan(width, height, depth, pitch, slicePitch);
}

} // namespace quorvane
