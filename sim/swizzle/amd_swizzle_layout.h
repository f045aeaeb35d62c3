// Where AMD GPUs put the elements of a tiled 2D surface, as the simulated
// GPU's engines lay such surfaces out and as the tests check the device
// libraries' tiled copies against: gfx10 to gfx12 straight from AMD's
// published patterns (devlib/swizzle/patterns.json, embedded when built),
// gfx9 by its rule. Written apart from the device libraries' equation
// builders, so that the two check each other.
#pragma once

#include <cstdint>
#include <vector>

namespace qvsim {

/// One address bit inside a block: the parity of the element column bits in
/// x and the row bits in y.
struct SwizzleBit {
  uint32_t x = 0;
  uint32_t y = 0;
};

/// The layout of one swizzle mode for one element size on one GPU. A block
/// of 2^blockBits bytes holds 2^widthBits elements by 2^heightBits rows of a
/// 2D surface (for a layout made for 3D surfaces, the block's first slice).
struct SwizzleLayout {
  /// 0: the GPU has no layout for the mode.
  unsigned blockBits = 0;
  unsigned log2ElementSize = 0;
  unsigned widthBits = 0;
  unsigned heightBits = 0;
  /// From a table of 3D (thick) blocks: the other slices' bits are unused.
  bool thick = false;
  /// From the table of another mode, for a mode the GPU does not have
  /// (gfx11's z and r modes without a table of their own): the device
  /// libraries' kernels lay it out so, the GPU's own engines not at all.
  bool borrowed = false;
  /// Address bits log2ElementSize to blockBits - 1; the ones below are the
  /// bytes inside an element.
  std::vector<SwizzleBit> bits;

  bool exists() const { return blockBits != 0; }
  /// Byte offset of element (x, y) inside its block.
  uint32_t offset(uint64_t x, uint64_t y) const;
  /// Blocks across a surface `width` elements wide.
  uint64_t blocksPerRow(uint64_t width) const;
  /// Byte offset of element (x, y) from the start of the surface.
  uint64_t address(uint64_t x, uint64_t y, uint64_t blocksPerRow) const;
  /// Bytes of a surface of width x height elements: whole blocks.
  uint64_t surfaceBytes(uint64_t width, uint64_t height) const;
};

/// The GPU a layout is for: its generation and the tile configuration
/// register (GB_ADDR_CONFIG) it reports.
struct SwizzleTarget {
  unsigned gfxMajor = 9;
  unsigned gfxMinor = 0;
  uint32_t gbAddrConfig = 0;
};

/// The layout of `mode` for elements of 2^log2ElementSize bytes.
SwizzleLayout amdSwizzleLayout(const SwizzleTarget& target, unsigned mode, unsigned log2ElementSize);

}  // namespace qvsim
