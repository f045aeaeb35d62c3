// One work-item of the generic tiled copy: eight consecutive elements of one
// row moved between the linear buffer and the swizzled surface, whose
// in-block offsets the record's equation gives.
#pragma once

#include <cstdint>

#include "bodies.h"

namespace quorvane::devlib {

/// Work-items handle this many consecutive elements of a row.
inline constexpr unsigned tiledElementsPerItem = 8;
/// Blocks of 16 x 16 work-items.
inline constexpr unsigned tiledBlockSide = 16;

/// The element's byte offset inside its block: bit i is the parity of the
/// term's masks applied to the row's byte offset and the row.
QUORVANE_DEVICE_FUNCTION std::uint32_t swizzledOffset(const TiledCopyRecord& record, std::uint32_t xb,
                                                      std::uint32_t y) {
  std::uint32_t offset = 0;
  for (unsigned i = 0; i < record.count && i < 20; ++i) {
    const std::uint32_t term = record.terms[i];
    offset |= static_cast<std::uint32_t>(__builtin_parity((term & 0xFFFF & xb) ^ ((term >> 16) & y))) << i;
  }
  return offset;
}

template <unsigned Log2ElementSize, bool ToLinear>
QUORVANE_DEVICE_FUNCTION void tiledCopyItem(const TiledCopyRecord& record, const WorkItem& item) {
  if (record.count == 0) return;
  const std::uint32_t row = item.group[1] * tiledBlockSide + item.thread[1];
  if (row >= record.height) return;
  const std::uint64_t column =
      (std::uint64_t{item.group[0]} + item.hidden->xBlockOffset) * tiledBlockSide + item.thread[0];
  for (unsigned k = 0; k < tiledElementsPerItem; ++k) {
    const std::uint64_t x = column * tiledElementsPerItem + k;
    if (x >= record.width) return;
    const std::uint32_t tiledColumn = static_cast<std::uint32_t>(x) + record.tiledX;
    const std::uint32_t tiledRow = row + record.tiledY;
    const std::uint64_t block =
        std::uint64_t{tiledRow >> record.t} * record.blocksPerRow + (tiledColumn >> record.s);
    auto* tiled = reinterpret_cast<unsigned char*>(
        record.tiled + (block << record.count) +
        swizzledOffset(record, (tiledColumn << Log2ElementSize) & 0xFFFF, tiledRow));
    auto* linear = reinterpret_cast<unsigned char*>(record.linear + row * record.linearPitch + (x << Log2ElementSize));
    constexpr unsigned bytes = 1u << Log2ElementSize;
    if constexpr (ToLinear)
      moveBytes<bytes, bytes>(linear, tiled);
    else
      moveBytes<bytes, bytes>(tiled, linear);
  }
}

} // namespace quorvane::devlib
