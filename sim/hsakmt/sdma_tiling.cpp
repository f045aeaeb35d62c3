// The tiled sub-window copy. The simulated GPU has no hardware swizzle, so
// tiled surfaces use one simple layout for every swizzle mode: the surface
// is cut into tiles of 8 x 8 elements stored row of tiles after row of tiles,
// the elements of a tile row-major inside it, slices one after another.
// Copies to and from such a surface round-trip, which is what the runtime's
// tiled copies need.
#include "sdma_packets.h"

#include <cstring>

namespace qvsim {
namespace {

constexpr uint64_t tileEdge = 8;

uint64_t address64(const uint32_t* low) { return low[0] | static_cast<uint64_t>(low[1]) << 32; }

struct TiledSurface {
  uint64_t base;
  uint64_t width;   // elements
  uint64_t height;  // rows
  uint64_t elementSize;

  uint64_t tilesPerRow() const { return (width + tileEdge - 1) / tileEdge; }
  uint64_t sliceBytes() const {
    return tilesPerRow() * ((height + tileEdge - 1) / tileEdge) * tileEdge * tileEdge * elementSize;
  }
  uint64_t offset(uint64_t x, uint64_t y, uint64_t z) const {
    uint64_t tile = (y / tileEdge) * tilesPerRow() + x / tileEdge;
    uint64_t inside = (y % tileEdge) * tileEdge + x % tileEdge;
    return z * sliceBytes() + (tile * tileEdge * tileEdge + inside) * elementSize;
  }
};

}  // namespace

SdmaResult executeTiledCopy(const uint32_t* packet) {
  bool detile = packet[0] >> 31;
  uint32_t e = packet[6] & 7;
  uint32_t mode = (packet[6] >> 3) & 0x1F;
  if (e > 4 || mode == 0) return SdmaResult::invalid;
  TiledSurface surface{address64(packet + 1), ((packet[4] >> 16) & 0x3FFF) + 1ull, (packet[5] & 0x3FFF) + 1ull,
                       uint64_t(1) << e};
  uint64_t tiledX = packet[3] & 0x3FFF, tiledY = (packet[3] >> 16) & 0x3FFF;
  uint8_t* linear = reinterpret_cast<uint8_t*>(address64(packet + 7));
  uint64_t linearPitch = ((packet[10] >> 16) & 0x3FFF) + 1ull;  // elements
  uint64_t linearSlice = static_cast<uint64_t>(packet[11]) + 1;   // elements
  uint64_t width = (packet[12] & 0x3FFF) + 1ull;
  uint64_t height = ((packet[12] >> 16) & 0x3FFF) + 1ull;
  uint64_t depth = (packet[13] & 0x7FF) + 1ull;
  uint8_t* tiled = reinterpret_cast<uint8_t*>(surface.base);
  for (uint64_t z = 0; z < depth; ++z)
    for (uint64_t y = 0; y < height; ++y)
      for (uint64_t x = 0; x < width; ++x) {
        uint8_t* line = linear + (z * linearSlice + y * linearPitch + x) * surface.elementSize;
        uint8_t* tile = tiled + surface.offset(tiledX + x, tiledY + y, z);
        if (detile) std::memcpy(line, tile, surface.elementSize);
        else std::memcpy(tile, line, surface.elementSize);
      }
  return SdmaResult::done;
}

}  // namespace qvsim
