#include "tiled_copy_plan.h"

#include <cstring>

#include "kernels/tiled_copy_body.h"
#include "swizzle_equation.h"

namespace quorvane::devlib {

TiledCopyPlan planTiledCopy(TiledCopyRecord& record, std::uint32_t extent, std::uint8_t log2ElementSize,
                            AmdSwizzleMode mode, const TiledCopyDevice& device) {
  TiledCopyPlan plan;
  plan.blockBits = device.isaMajor >= 12 ? swizzleBlockBitsGfx12(mode) : swizzleBlockBits(mode);
  const unsigned l = log2ElementSize > plan.blockBits ? 0 : plan.blockBits - log2ElementSize;
  const unsigned s = (l + 1) >> 1;
  const unsigned t = l - s;
  // extent is the surface's width minus one: the blocks that cover width
  // extent + 1.
  record.blocksPerRow = static_cast<std::uint32_t>((std::uint64_t{extent} + (std::uint64_t{1} << s)) >> s);
  record.s = static_cast<std::uint8_t>(s);
  record.t = static_cast<std::uint8_t>(t);
  const bool patternSet = device.isaMajor > 10 || (device.isaMajor == 10 && device.isaMinor >= 3);
  const SwizzleEquation equation =
      buildSwizzleEquation(device.isaMajor, mode, log2ElementSize, device.tileConfig[0], device.tileConfig[1],
                           patternSet, device.tileConfig[2]);
  // The equation's terms and count lie back to back in the record.
  std::memcpy(reinterpret_cast<unsigned char*>(&record) + __builtin_offsetof(TiledCopyRecord, terms), &equation,
              sizeof equation);
  plan.block = {tiledBlockSide, tiledBlockSide, 1};
  plan.grid = {((((record.width + 7) >> 3) + 15) >> 4), (record.height + 15) >> 4, 1};
  return plan;
}

} // namespace quorvane::devlib
