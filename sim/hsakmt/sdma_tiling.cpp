// The tiled sub-window copy. A tiled surface lies as the GPU lays it out: in
// blocks of 2^h bytes, each element at the offset that the swizzle equation
// of the surface's mode gives for the engine's generation and tile
// configuration (the equations the device libraries' tiled copies use, so
// that a surface written by one engine reads back through the other).
// Slices of a 2D-described surface follow one another.
#include "sdma_packets.h"

#include <cstring>

#include "kernels/swizzle_builders.h"

namespace qvsim {
namespace {

uint64_t address64(const uint32_t* low) { return low[0] | static_cast<uint64_t>(low[1]) << 32; }

struct TiledSurface {
  uint64_t base;
  uint64_t width;   // elements
  uint64_t height;  // rows
  uint32_t log2ElementSize;
  quorvane::SwizzleEquation equation;
  quorvane::swizzle::BlockShape shape;

  uint64_t blocksPerRow() const { return (width + (uint64_t{1} << shape.s) - 1) >> shape.s; }
  uint64_t sliceBytes() const {
    return blocksPerRow() * ((height + (uint64_t{1} << shape.t) - 1) >> shape.t) << equation.count;
  }
  uint64_t offset(uint64_t x, uint64_t y, uint64_t z) const {
    const uint64_t block = (y >> shape.t) * blocksPerRow() + (x >> shape.s);
    const uint32_t xb = static_cast<uint32_t>(x << log2ElementSize) & 0xFFFF;
    uint32_t inside = 0;
    for (unsigned i = 0; i < equation.count; ++i) {
      const uint32_t term = equation.terms[i];
      inside |= static_cast<uint32_t>(__builtin_parity((term & 0xFFFF & xb) ^ ((term >> 16) & y))) << i;
    }
    return z * sliceBytes() + (block << equation.count) + inside;
  }
};

}  // namespace

SdmaResult executeTiledCopy(const uint32_t* packet, const SdmaTarget& target) {
  bool detile = packet[0] >> 31;
  uint32_t e = packet[6] & 7;
  uint32_t mode = (packet[6] >> 3) & 0x1F;
  if (e > 4 || mode == 0) return SdmaResult::invalid;
  const bool patternSet = target.gfxMajor > 10 || (target.gfxMajor == 10 && target.gfxMinor >= 3);
  TiledSurface surface{address64(packet + 1), ((packet[4] >> 16) & 0x3FFF) + 1ull, (packet[5] & 0x3FFF) + 1ull, e,
                       quorvane::swizzle::equation(target.gfxMajor, static_cast<uint8_t>(mode), static_cast<uint8_t>(e),
                                                   target.tileConfig[0], target.tileConfig[1], patternSet,
                                                   target.tileConfig[2]),
                       {}};
  surface.shape = quorvane::swizzle::blockShape(
      surface.equation, quorvane::swizzle::blockBitsOn(target.gfxMajor, static_cast<uint8_t>(mode)),
      static_cast<uint8_t>(e));
  // A mode without a layout, or one that would put two elements on one
  // place, is the engine's fault.
  if (surface.equation.count == 0 || !surface.shape.oneToOne) return SdmaResult::invalid;
  uint64_t elementSize = uint64_t{1} << e;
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
        uint8_t* line = linear + (z * linearSlice + y * linearPitch + x) * elementSize;
        uint8_t* tile = tiled + surface.offset(tiledX + x, tiledY + y, z);
        if (detile) std::memcpy(line, tile, elementSize);
        else std::memcpy(tile, line, elementSize);
      }
  return SdmaResult::done;
}

}  // namespace qvsim
