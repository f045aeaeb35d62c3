/*
 * Builds a tiled surface's layout and sizes the launch that copies it. tiledLayout turns the
 * swizzle equation and block shape into a TiledLayout. planTiledCopy takes that layout from the
 * device, writes it with blocksPerRow into the kernel's record, and then passes the record to
 * launchOver. launchOver reads blocksPerRow from the record, so it must be set first; launchOver
 * then derives the grid and the byte reach. planPerModeTiledCopy writes only blocksPerRow, because
 * the equation is built into its kernel.
 */
#include "tiled_copy_plan.h"

#include <cstdint>
#include <cstring>

#include "swizzle_equation.h"

namespace quorvane::devlib {
namespace {

/// extent is the surface's width minus one: the blocks that cover width
/// extent + 1.
std::uint32_t blocksPerRow(std::uint32_t extent, unsigned s) {
  // Computed in 64 bits so that extent plus a block's width cannot wrap. For example, extent 99
  // (width 100) with s == 3 gives (99 + 8) >> 3 == 13 blocks, covering 104 columns.
  return static_cast<std::uint32_t>((std::uint64_t{extent} + (std::uint64_t{1} << s)) >> s);
}

/// The end of the last block the rectangle touches: the block of its last
/// row and column has the highest index. Saturates rather than wraps.
template <typename Record> std::uint64_t reachOf(const Record& record, unsigned blockBits, unsigned s, unsigned t) {
  // An empty rectangle reaches nothing, and the return keeps width - 1 or height - 1 from wrapping
  // below zero.
  if (record.width == 0 || record.height == 0) return 0;
  // Widened before the add so that tiledX + width - 1 cannot wrap 32 bits.
  const std::uint64_t lastColumn = (std::uint64_t{record.tiledX} + record.width - 1) >> s;
  const std::uint64_t lastRow = (std::uint64_t{record.tiledY} + record.height - 1) >> t;
  // For example, columns 0 to 99 with s == 3 end in block column 12, and rows 0 to 19 with t == 3
  // end in block row 2. With 13 blocks per row, that is (2 * 13 + 12 + 1) == 39 blocks, shifted by
  // 12 block bits to 159744 bytes. The 128-bit arithmetic holds the product and the shift before
  // saturation.
  unsigned __int128 end = (static_cast<unsigned __int128>(lastRow) * record.blocksPerRow + lastColumn + 1) << blockBits;
  return end > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(end);
}

template <typename Record>
TiledCopyPlan launchOver(const Record& record, unsigned blockBits, unsigned s, unsigned t) {
  TiledCopyPlan plan;
  plan.blockBits = blockBits;
  plan.block = {tiledBlockSide, tiledBlockSide, 1};
  // Each work-item moves 8 elements and a group is 16 wide. For example, width 100 needs 13 items,
  // which fit 1 group in x, and height 20 needs 2 groups in y.
  plan.grid = {((((record.width + 7) >> 3) + 15) >> 4), (record.height + 15) >> 4, 1};
  plan.reach = reachOf(record, blockBits, s, t);
  return plan;
}

} // namespace

TiledLayout tiledLayout(std::uint32_t isaMajor, bool patternSet, const std::uint32_t (&tileConfig)[3],
                        AmdSwizzleMode mode, std::uint8_t log2ElementSize) {
  const SwizzleEquation equation = buildSwizzleEquation(isaMajor, mode, log2ElementSize, tileConfig[0], tileConfig[1],
                                                        patternSet, tileConfig[2]);
  const swizzle::BlockShape shape =
      swizzle::layoutShape(isaMajor, mode, log2ElementSize, tileConfig[0], patternSet, equation);
  TiledLayout layout{};
  // All the terms are copied even when the count below is zeroed, so sameLayout still compares
  // them.
  std::memcpy(layout.terms, equation.terms, sizeof layout.terms);
  // A layout that would move two elements onto one place copies nothing.
  layout.count = shape.oneToOne ? equation.count : 0;
  // s and t are stored as 8-bit fields.
  layout.s = static_cast<std::uint8_t>(shape.s);
  layout.t = static_cast<std::uint8_t>(shape.t);
  return layout;
}

TiledLayout deviceTiledLayout(const TiledCopyDevice& device, AmdSwizzleMode mode, std::uint8_t log2ElementSize) {
  return tiledLayout(device.isaMajor, usesSecondPatternSet(device.isaMajor, device.isaMinor), device.tileConfig, mode,
                     log2ElementSize);
}

TiledCopyPlan planTiledCopy(TiledCopyRecord& record, std::uint32_t extent, std::uint8_t log2ElementSize,
                            AmdSwizzleMode mode, const TiledCopyDevice& device) {
  const TiledLayout layout = deviceTiledLayout(device, mode, log2ElementSize);
  record.blocksPerRow = blocksPerRow(extent, layout.s);
  record.s = layout.s;
  record.t = layout.t;
  std::memcpy(record.terms, layout.terms, sizeof record.terms);
  record.count = layout.count;
  // Block bits are taken from the mode and device, not from the layout, so that gfx10.3's
  // variable-size modes get their own size.
  const unsigned blockBits = swizzle::blockBitsOn(device.isaMajor, mode, device.tileConfig[0],
                                                  usesSecondPatternSet(device.isaMajor, device.isaMinor));
  return launchOver(record, blockBits, layout.s, layout.t);
}

// The layout's equation is not copied into the record; only blocksPerRow is written.
TiledCopyPlan planPerModeTiledCopy(PerModeTiledCopyRecord& record, std::uint32_t extent, const TiledLayout& layout) {
  record.blocksPerRow = blocksPerRow(extent, layout.s);
  return launchOver(record, layout.count, layout.s, layout.t);
}

bool sameLayout(const TiledLayout& a, const TiledLayout& b) {
  // The terms are compared byte for byte, including entries past count, so layouts whose active
  // terms agree can still differ.
  return std::memcmp(a.terms, b.terms, sizeof a.terms) == 0 && a.count == b.count && a.s == b.s && a.t == b.t;
}

} // namespace quorvane::devlib
