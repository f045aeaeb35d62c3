// A run of consecutive bytes copied between two sides that each lay it out
// row after row, a byte past the end of a row going on at the start of the
// next, turned into the boxes the stream copies.
#pragma once

#include <cstdint>

#include <llvm/ADT/SmallVector.h>
#include <quorvane/export.h>

#include "engine/copy_geometry.h"

namespace quorvane {

/// Rows of `rowBytes` bytes, `pitch` bytes apart, the first starting at
/// `address`; the run starts `column` bytes into the first row, which must
/// be less than `rowBytes`. A `rowBytes` of 0 is memory without rows: the
/// run lies unbroken from address + column.
struct RowWrappedSide {
  std::uint64_t address = 0;
  std::uint64_t pitch = 0;
  std::uint64_t rowBytes = 0;
  std::uint64_t column = 0;
};

/// The boxes that move byte k of the run from byte k of `src`'s layout to
/// byte k of `dst`'s, for k below `count`. The pieces between row ends are
/// gathered into two-dimensional boxes: three at most (a partial first row,
/// the whole rows, a partial last row) when one side has no rows or both
/// lay their rows out alike, a few more when the rows of equal length start
/// at different columns. Their destinations are disjoint, so they may be
/// copied in any order.
QUORVANE_EXPORT llvm::SmallVector<CopyGeometry, 4> rowWrappedBoxes(const RowWrappedSide& dst,
                                                                   const RowWrappedSide& src, std::uint64_t count);

} // namespace quorvane
