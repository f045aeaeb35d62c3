// The reference the equations, the tiled copies and the mapped GL images are
// checked against: where AMD's GPUs put an element, read straight from the
// pattern data by the simulator's own reading of it (sim/swizzle), not
// through the device libraries' builders.
#pragma once

#include <cstdint>

#include "amd_swizzle_layout.h"

namespace quorvane::test {

using ReferenceLayout = qvsim::SwizzleLayout;

/// GB_ADDR_CONFIG words: 4 pipes, 1 packer (the simulated GPU's default), 2
/// pipes, 8 pipes, 16 pipes with 4 packers and 32 pipes with 8 packers
/// (NUM_PIPES in bits 0-2, NUM_PKRS in bits 8-10, log2 each).
inline constexpr std::uint32_t defaultAddrConfig = 0x26010042;
inline constexpr std::uint32_t twoPipes = 0x26010041;
inline constexpr std::uint32_t eightPipes = 0x26010043;
inline constexpr std::uint32_t sixteenPipesFourPackers = 0x26010244;
inline constexpr std::uint32_t thirtyTwoPipesEightPackers = 0x26010345;

/// A layout by generation, with the tile configuration as its NUM_PIPES and
/// NUM_PKRS fields; patternSet: gfx10.3 (RB+) rather than gfx10.1.
inline ReferenceLayout referenceLayout(unsigned gfx, unsigned mode, unsigned e, unsigned pipes, unsigned packers,
                                       bool patternSet) {
  const std::uint32_t word = (defaultAddrConfig & ~0x707u) | pipes | packers << 8;
  return qvsim::amdSwizzleLayout({gfx, gfx == 10 && patternSet ? 3u : 0u, word}, mode, e);
}

/// A layout on an architecture ("gfx1101") with a GB_ADDR_CONFIG word.
inline ReferenceLayout referenceLayout(unsigned gfxMajor, unsigned gfxMinor, std::uint32_t addrConfig, unsigned mode,
                                       unsigned e) {
  return qvsim::amdSwizzleLayout({gfxMajor, gfxMinor, addrConfig}, mode, e);
}

} // namespace quorvane::test
