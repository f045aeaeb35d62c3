#include "tiled_copy_plan.h"

#include <cstring>

#include "swizzle_equation.h"

namespace quorvane::devlib {
namespace {

/// extent is the surface's width minus one: the blocks that cover width
/// extent + 1.
std::uint32_t blocksPerRow(std::uint32_t extent, unsigned s) {
  return static_cast<std::uint32_t>((std::uint64_t{extent} + (std::uint64_t{1} << s)) >> s);
}

template <typename Record> TiledCopyPlan launchOver(const Record& record, unsigned blockBits) {
  TiledCopyPlan plan;
  plan.blockBits = blockBits;
  plan.block = {tiledBlockSide, tiledBlockSide, 1};
  plan.grid = {((((record.width + 7) >> 3) + 15) >> 4), (record.height + 15) >> 4, 1};
  return plan;
}

} // namespace

TiledLayout tiledLayout(std::uint32_t isaMajor, bool patternSet, const std::uint32_t (&tileConfig)[3],
                        AmdSwizzleMode mode, std::uint8_t log2ElementSize) {
  const SwizzleEquation equation = buildSwizzleEquation(isaMajor, mode, log2ElementSize, tileConfig[0], tileConfig[1],
                                                        patternSet, tileConfig[2]);
  const swizzle::BlockShape shape =
      swizzle::blockShape(equation, swizzle::blockBitsOn(isaMajor, mode), log2ElementSize);
  TiledLayout layout{};
  std::memcpy(layout.terms, equation.terms, sizeof layout.terms);
  // A layout that would move two elements onto one place copies nothing.
  layout.count = shape.oneToOne ? equation.count : 0;
  layout.s = static_cast<std::uint8_t>(shape.s);
  layout.t = static_cast<std::uint8_t>(shape.t);
  return layout;
}

TiledCopyPlan planTiledCopy(TiledCopyRecord& record, std::uint32_t extent, std::uint8_t log2ElementSize,
                            AmdSwizzleMode mode, const TiledCopyDevice& device) {
  const TiledLayout layout = tiledLayout(device.isaMajor, usesSecondPatternSet(device.isaMajor, device.isaMinor),
                                         device.tileConfig, mode, log2ElementSize);
  record.blocksPerRow = blocksPerRow(extent, layout.s);
  record.s = layout.s;
  record.t = layout.t;
  std::memcpy(record.terms, layout.terms, sizeof record.terms);
  record.count = layout.count;
  return launchOver(record, swizzle::blockBitsOn(device.isaMajor, mode));
}

TiledCopyPlan planPerModeTiledCopy(PerModeTiledCopyRecord& record, std::uint32_t extent, const TiledLayout& layout) {
  record.blocksPerRow = blocksPerRow(extent, layout.s);
  return launchOver(record, layout.count);
}

} // namespace quorvane::devlib
