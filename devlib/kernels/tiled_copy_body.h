// One work-item of a tiled copy: eight consecutive elements of one row moved
// between the linear buffer and the swizzled surface. The generic kernels
// read the in-block offsets' equation from their record; the per-mode
// kernels have it built in (and their CPU twins get it from their
// registration).
#pragma once

#include <cstdint>
#include <utility>

#include "bodies.h"
#include "swizzle_builders.h"

namespace quorvane::devlib {

/// Work-items handle this many consecutive elements of a row.
inline constexpr unsigned tiledElementsPerItem = 8;
/// Blocks of 16 x 16 work-items.
inline constexpr unsigned tiledBlockSide = 16;

/// A surface's layout: its equation, whose count is the block's address
/// bits, and the block's 2^s x 2^t elements that one slice covers.
struct TiledLayout {
  std::uint32_t terms[20];
  std::uint8_t count;
  std::uint8_t s;
  std::uint8_t t;

  SwizzleEquation equation() const {
    SwizzleEquation result{};
    for (unsigned i = 0; i < 20; ++i) result.terms[i] = terms[i];
    result.count = count;
    return result;
  }
};

/// The element's byte offset inside its block: bit i is the parity of the
/// term's masks applied to the row's byte offset and the row.
QUORVANE_DEVICE_FUNCTION std::uint32_t swizzledOffset(const std::uint32_t* terms, unsigned count, std::uint32_t xb,
                                                      std::uint32_t y) {
  std::uint32_t offset = 0;
  for (unsigned i = 0; i < count && i < 20; ++i) {
    const std::uint32_t term = terms[i];
    offset |= static_cast<std::uint32_t>(__builtin_parity((term & 0xFFFF & xb) ^ ((term >> 16) & y))) << i;
  }
  return offset;
}

/// The same with the equation known at compile time: each bit's masks are
/// constants, and empty terms cost nothing.
template <SwizzleEquation Equation, unsigned I>
QUORVANE_DEVICE_FUNCTION std::uint32_t fixedOffsetBit(std::uint32_t xb, std::uint32_t y) {
  constexpr std::uint32_t term = Equation.terms[I];
  if constexpr (term == 0) {
    return 0;
  } else {
    return static_cast<std::uint32_t>(__builtin_parity((term & 0xFFFF & xb) ^ ((term >> 16) & y))) << I;
  }
}

template <SwizzleEquation Equation, std::size_t... I>
QUORVANE_DEVICE_FUNCTION std::uint32_t fixedOffset(std::uint32_t xb, std::uint32_t y, std::index_sequence<I...>) {
  return (fixedOffsetBit<Equation, I>(xb, y) | ... | 0u);
}

/// Moves the work-item's elements; `offset` gives an element's byte offset
/// in its block from its row byte offset and row.
template <unsigned Log2ElementSize, bool ToLinear, typename Record, typename Offset>
QUORVANE_DEVICE_FUNCTION void moveTiledElements(const Record& record, unsigned blockBits, unsigned s, unsigned t,
                                                const WorkItem& item, Offset offset) {
  const std::uint32_t row = item.group[1] * tiledBlockSide + item.thread[1];
  if (row >= record.height) return;
  const std::uint64_t column =
      (std::uint64_t{item.group[0]} + item.hidden->xBlockOffset) * tiledBlockSide + item.thread[0];
  // Kept a loop: unrolled, the hundreds of per-mode kernels grow by a
  // third and take longer to compile, for little gain.
#if defined(__clang__)
#pragma clang loop unroll(disable)
#endif
  for (unsigned k = 0; k < tiledElementsPerItem; ++k) {
    const std::uint64_t x = column * tiledElementsPerItem + k;
    if (x >= record.width) return;
    const std::uint32_t tiledColumn = static_cast<std::uint32_t>(x) + record.tiledX;
    const std::uint32_t tiledRow = row + record.tiledY;
    const std::uint64_t block = std::uint64_t{tiledRow >> t} * record.blocksPerRow + (tiledColumn >> s);
    auto* tiled = reinterpret_cast<unsigned char*>(record.tiled + (block << blockBits) +
                                                   offset((tiledColumn << Log2ElementSize) & 0xFFFF, tiledRow));
    auto* linear = reinterpret_cast<unsigned char*>(record.linear + row * record.linearPitch + (x << Log2ElementSize));
    // The linear rows lie at any pitch that holds them, from any byte: no
    // access promises more alignment than a byte. The GPU's unaligned
    // access mode makes them the same instructions as aligned ones.
    constexpr unsigned bytes = 1u << Log2ElementSize;
    if constexpr (ToLinear)
      moveBytes<bytes, 1>(linear, tiled);
    else
      moveBytes<bytes, 1>(tiled, linear);
  }
}

/// The generic tiled copy: nothing without an equation.
template <unsigned Log2ElementSize, bool ToLinear>
QUORVANE_DEVICE_FUNCTION void tiledCopyItem(const TiledCopyRecord& record, const WorkItem& item) {
  if (record.count == 0) return;
  moveTiledElements<Log2ElementSize, ToLinear>(
      record, record.count, record.s, record.t, item,
      [&](std::uint32_t xb, std::uint32_t y) { return swizzledOffset(record.terms, record.count, xb, y); });
}

/// A per-mode tiled copy whose layout is given at run time (the CPU twins).
template <unsigned Log2ElementSize, bool ToLinear>
QUORVANE_DEVICE_FUNCTION void tiledCopyItem(const PerModeTiledCopyRecord& record, const TiledLayout& layout,
                                            const WorkItem& item) {
  if (layout.count == 0) return;
  moveTiledElements<Log2ElementSize, ToLinear>(
      record, layout.count, layout.s, layout.t, item,
      [&](std::uint32_t xb, std::uint32_t y) { return swizzledOffset(layout.terms, layout.count, xb, y); });
}

/// A per-mode tiled copy with its layout built in (the GPU kernels).
template <SwizzleEquation Equation, unsigned S, unsigned T, unsigned Log2ElementSize, bool ToLinear>
QUORVANE_DEVICE_FUNCTION void fixedTiledCopyItem(const PerModeTiledCopyRecord& record, const WorkItem& item) {
  if constexpr (Equation.count != 0) {
    moveTiledElements<Log2ElementSize, ToLinear>(record, Equation.count, S, T, item,
                                                 [](std::uint32_t xb, std::uint32_t y) {
                                                   return fixedOffset<Equation>(xb, y,
                                                                                std::make_index_sequence<20>{});
                                                 });
  }
}

} // namespace quorvane::devlib
