#include "engine/row_wrapped_copy.h"

#include <algorithm>
#include <limits>

namespace quorvane {
namespace {

/// A piece of the run that lies inside one row on both sides.
struct Piece {
  std::uint64_t dst, src, length;
  /// The piece's row on each side (0 on a side without rows).
  std::uint64_t dstRow, srcRow;
};

struct Position {
  std::uint64_t row, column;
};

Position positionOf(const RowWrappedSide& side, std::uint64_t k) {
  const std::uint64_t offset = side.column + k;
  if (side.rowBytes == 0) return {0, offset};
  return {offset / side.rowBytes, offset % side.rowBytes};
}

std::uint64_t leftInRow(const RowWrappedSide& side, Position at) {
  return side.rowBytes == 0 ? std::numeric_limits<std::uint64_t>::max() : side.rowBytes - at.column;
}

std::uint64_t addressOf(const RowWrappedSide& side, Position at) {
  return side.address + at.row * side.pitch + at.column;
}

/// A box being gathered, with the rows of its first piece.
struct OpenBox {
  CopyGeometry box;
  std::uint64_t firstDstRow, firstSrcRow;
};

/// Whether `piece` is the next row of `open`. A box of one piece takes a
/// second only from later rows on every side that has rows, which fixes its
/// pitches: pieces that alternate between two columns then gather by column.
bool continues(const OpenBox& open, const Piece& piece, const RowWrappedSide& dst, const RowWrappedSide& src) {
  const CopyGeometry& b = open.box;
  if (piece.length != b.width) return false;
  if (b.height == 1)
    return (dst.rowBytes == 0 || piece.dstRow > open.firstDstRow) &&
           (src.rowBytes == 0 || piece.srcRow > open.firstSrcRow);
  return piece.dst == b.dst + b.height * b.dstPitch && piece.src == b.src + b.height * b.srcPitch;
}

void append(OpenBox& open, const Piece& piece) {
  CopyGeometry& b = open.box;
  if (b.height == 1) {
    b.dstPitch = piece.dst - b.dst;
    b.srcPitch = piece.src - b.src;
  }
  ++b.height;
}

} // namespace

llvm::SmallVector<CopyGeometry, 4> rowWrappedBoxes(const RowWrappedSide& dst, const RowWrappedSide& src,
                                                   std::uint64_t count) {
  llvm::SmallVector<OpenBox, 4> open;
  for (std::uint64_t k = 0; k < count;) {
    const Position to = positionOf(dst, k), from = positionOf(src, k);
    const Piece piece{addressOf(dst, to), addressOf(src, from),
                      std::min({count - k, leftInRow(dst, to), leftInRow(src, from)}), to.row, from.row};
    k += piece.length;
    // The two latest boxes are where a row's pieces continue.
    const auto latest = open.size() < 2 ? open.begin() : open.end() - 2;
    const auto joined = std::find_if(std::make_reverse_iterator(open.end()), std::make_reverse_iterator(latest),
                                     [&](const OpenBox& box) { return continues(box, piece, dst, src); });
    if (joined != std::make_reverse_iterator(latest)) {
      append(*joined, piece);
      continue;
    }
    CopyGeometry box;
    box.dst = piece.dst;
    box.src = piece.src;
    box.width = piece.length;
    // A side with rows keeps its pitch even in a box of one row: a tiled
    // copy finds the box's row from it.
    box.dstPitch = dst.rowBytes ? dst.pitch : piece.length;
    box.srcPitch = src.rowBytes ? src.pitch : piece.length;
    open.push_back({box, piece.dstRow, piece.srcRow});
  }
  llvm::SmallVector<CopyGeometry, 4> boxes;
  for (const OpenBox& o : open) boxes.push_back(o.box);
  return boxes;
}

} // namespace quorvane
