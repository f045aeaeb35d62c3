// What a memset becomes before any work is built: its 32-bit pattern, its
// shape reduced to as few dimensions as the memory allows, and the split of
// a constant fill for SDMA engines that fill whole dwords only. Pure
// functions, so that every rule is testable without a device.
#pragma once

#include <cstdint>

#include <driver_types.h>
#include <llvm/ADT/SmallVector.h>
#include <quorvane/export.h>

namespace quorvane {

/// A fill of `slices` slices of `rows` rows of `widthBytes` bytes.
struct FillShape {
  std::uint64_t destination = 0;
  /// The value repeated to 32 bits.
  std::uint32_t pattern = 0;
  /// The width (1, 2 or 4 bytes) after which the pattern repeats.
  std::uint32_t patternWidth = 1;
  std::uint64_t widthBytes = 0;
  std::uint64_t rows = 0;
  std::uint64_t slices = 0;
  std::uint64_t pitch = 0;
  std::uint64_t slicePitch = 0;

  bool isEmpty() const { return widthBytes == 0 || rows == 0 || slices == 0; }
  /// 3 with two or more slices, else 2 with two or more rows, else 1.
  unsigned dimensions() const { return slices >= 2 ? 3 : rows >= 2 ? 2 : 1; }
  std::uint64_t totalBytes() const { return widthBytes * rows * slices; }
  /// From the destination to just past the last byte filled; reduceFill
  /// refuses shapes for which this wraps.
  std::uint64_t span() const {
    return isEmpty() ? 0 : (rows - 1) * pitch + (slices - 1) * slicePitch + widthBytes;
  }
};

/// The shape of `params` over `depth` slices `slicePitch` apart. Code 1 for
/// a null destination ("`%s` is null", "p.dst"), an element size other than
/// 1, 2 or 4, a pitch below the row width with two or more rows ("pitch <
/// width"), and for any extent whose last byte lies beyond the end of the
/// address space: nothing is touched for them.
QUORVANE_EXPORT FillShape reduceFill(const cudaMemsetParams& params, std::uint64_t depth, std::uint64_t slicePitch);

/// Fills the shape's memory on the calling thread.
QUORVANE_EXPORT void fillOnHost(const FillShape& shape);

/// A constant fill cut for an SDMA engine that fills whole aligned dwords
/// only: the aligned body and the ragged bytes before and after it.
struct DwordFillSplit {
  std::uint64_t head = 0;
  std::uint64_t headBytes = 0;
  std::uint64_t body = 0;
  std::uint64_t bodyBytes = 0;
  std::uint64_t tail = 0;
  std::uint64_t tailBytes = 0;
};
QUORVANE_EXPORT DwordFillSplit splitDwordFill(std::uint64_t destination, std::uint64_t size);

/// The two-dimensional fills that stand for a shape while a stream captures:
/// one for a shape of one slice, else one per slice.
QUORVANE_EXPORT llvm::SmallVector<cudaMemsetParams, 1> capturedFills(const cudaMemsetParams& params, const FillShape& shape);

} // namespace quorvane
