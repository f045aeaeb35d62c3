// The tiled sub-window copy. A tiled surface lies as the GPU lays it out: in
// blocks of 2^h bytes, each element where AMD's layout of the surface's mode
// puts it for the engine's generation and tile configuration (the
// simulator's own reading of AMD's patterns, not the device libraries'
// builders, so that a surface written by one engine and read through the
// other checks both). Slices of a 2D-described surface follow one another,
// the packet's tiled z the first it reaches.
#include "sdma_packets.h"

#include <cstring>

#include "amd_swizzle_layout.h"

namespace qvsim {
namespace {

uint64_t address64(const uint32_t* low) { return low[0] | static_cast<uint64_t>(low[1]) << 32; }

}  // namespace

SdmaResult executeTiledCopy(const uint32_t* packet, const SdmaTarget& target) {
  bool detile = packet[0] >> 31;
  uint32_t e = packet[6] & 7;
  uint32_t mode = (packet[6] >> 3) & 0x1F;
  if (e > 4 || mode == 0) return SdmaResult::invalid;
  // A mode without a layout on the GPU is the engine's fault, also where the
  // tests' reading borrows another mode's table for it.
  const SwizzleLayout layout = amdSwizzleLayout({target.gfxMajor, target.gfxMinor, target.gbAddrConfig}, mode, e);
  if (!layout.exists() || layout.borrowed) return SdmaResult::invalid;
  const uint64_t surfaceWidth = ((packet[4] >> 16) & 0x3FFF) + 1ull, surfaceHeight = (packet[5] & 0x3FFF) + 1ull;
  const uint64_t blocksPerRow = layout.blocksPerRow(surfaceWidth);
  const uint64_t sliceBytes = layout.surfaceBytes(surfaceWidth, surfaceHeight);
  uint64_t elementSize = uint64_t{1} << e;
  uint64_t tiledX = packet[3] & 0x3FFF, tiledY = (packet[3] >> 16) & 0x3FFF, tiledZ = packet[4] & 0x7FF;
  uint8_t* linear = reinterpret_cast<uint8_t*>(address64(packet + 7));
  uint64_t linearPitch = ((packet[10] >> 16) & 0x3FFF) + 1ull;  // elements
  uint64_t linearSlice = static_cast<uint64_t>(packet[11]) + 1;   // elements
  uint64_t width = (packet[12] & 0x3FFF) + 1ull;
  uint64_t height = ((packet[12] >> 16) & 0x3FFF) + 1ull;
  uint64_t depth = (packet[13] & 0x7FF) + 1ull;
  uint8_t* tiled = reinterpret_cast<uint8_t*>(address64(packet + 1));
  for (uint64_t z = 0; z < depth; ++z)
    for (uint64_t y = 0; y < height; ++y)
      for (uint64_t x = 0; x < width; ++x) {
        uint8_t* line = linear + (z * linearSlice + y * linearPitch + x) * elementSize;
        uint8_t* tile = tiled + (tiledZ + z) * sliceBytes + layout.address(tiledX + x, tiledY + y, blocksPerRow);
        if (detile) std::memcpy(line, tile, elementSize);
        else std::memcpy(tile, line, elementSize);
      }
  return SdmaResult::done;
}

}  // namespace qvsim
