// The transfers of an SDMA queue: linear, strided (sub-window) and tiled
// copies and constant fills, split into as few packets as the count fields
// allow.
#include <algorithm>
#include <bit>

#include "engine/dma_queue.h"
#include "engine/sdma_packets.h"

namespace quorvane::Graph {
namespace {

/// The largest rectangle one sub-window packet moves, and where its pitch
/// field sits.
struct SubWindowLimits {
  std::uint32_t rectX, rectY, rectZ, pitchShift;
  std::uint64_t rowPitchMax, slicePitchMax;
};

constexpr SubWindowLimits subWindowLimits = {0x3FFF, 0x3FFF, 0x7FF, 13, 0x7FFFF, 0xFFFFFFF};
constexpr SubWindowLimits gfx12SubWindowLimits = {0xFFFF, 0xFFFF, 0x3FFF, 16, 0xFFFF, 0xFFFFFFFF};

/// Lowers `exponent` to the trailing zero bits of `value`; 0 does not limit.
void limitElementExponent(std::uint32_t& exponent, std::uint64_t value) {
  if (value != 0) exponent = std::min<std::uint32_t>(exponent, static_cast<std::uint32_t>(std::countr_zero(value)));
}

/// What one tiled sub-window packet moves: `height` rows of `depth` slices
/// of the linear side from `linear`, its rows `linearPitch` elements apart
/// and its slices `height` rows apart, to or from the surface's rows from
/// `tiledY` of its slices from `tiledZ`.
struct TiledRows {
  std::uint64_t linear;
  std::uint64_t linearPitch;
  std::uint32_t tiledY, tiledZ, height, depth;
};

void writeCopyTiled(std::uint32_t* p, const CopyNodeInfo& info, bool gfx10Tiling, const TiledRows& rows) {
  const bool detile = info.detile != 0;
  const std::uint32_t e = info.log2ElementSize;
  const std::uint64_t tiled = detile ? info.source : info.destination;
  p[0] = (std::uint32_t{detile} << 31) | sdma::copyTiledHeader;
  p[1] = sdma::low(tiled);
  p[2] = sdma::high(tiled);
  p[3] = (rows.tiledY << 16) | info.tiledX;
  p[4] = (info.tiledWordA << 16) | rows.tiledZ;
  p[5] = info.tiledWordB;
  p[6] = (std::uint32_t{info.swizzleMode} << 3) | e | 0x200 | (gfx10Tiling ? 0 : info.tiledWordA << 16);
  p[7] = sdma::low(rows.linear);
  p[8] = sdma::high(rows.linear);
  p[9] = 0;
  p[10] = static_cast<std::uint32_t>(rows.linearPitch - 1) << 16;
  p[11] = static_cast<std::uint32_t>(rows.height * rows.linearPitch - 1);
  p[12] = ((rows.height - 1) << 16) | ((info.width >> e) - 1);
  p[13] = rows.depth - 1;
}

} // namespace

void DmaQueue::copyLinear(std::uint64_t destination, std::uint64_t source, std::uint64_t size) {
  for (std::uint64_t offset = 0; offset < size; offset += sdma::copyLinearChunk)
    sdma::writeCopyLinear(reserve(sdma::copyLinearDwords), std::min(size - offset, sdma::copyLinearChunk),
                          source + offset, destination + offset);
}

void DmaQueue::fillConstant(std::uint64_t destination, std::uint32_t value, std::uint64_t size) {
  for (std::uint64_t offset = 0; offset < size; offset += sdma::constFillChunk)
    sdma::writeConstFill(reserve(sdma::constFillDwords), destination + offset, value,
                         std::min(size - offset, sdma::constFillChunk));
}

void DmaQueue::copyTiled(const CopyNodeInfo& info) {
  const bool detile = info.detile != 0;
  const std::uint32_t e = info.log2ElementSize;
  const std::uint64_t pitch = detile ? info.destinationPitch : info.sourcePitch;
  const std::uint64_t linear = detile ? info.destination : info.source;
  const std::uint32_t depth = std::max<std::uint32_t>(info.depth, 1);
  TiledRows rows{linear, pitch >> e, info.tiledY, 0, info.height, depth};
  // The packet steps from one linear row to the next by whole elements, no
  // more of them than its field holds, and from slice to slice by its
  // rows. Rows at any other pitch (CUDA takes any pitch that holds a row)
  // go one packet each: a single row steps nowhere.
  const bool wholeElements = (pitch & ((std::uint64_t{1} << e) - 1)) == 0 && (pitch >> e) <= sdma::copyTiledReach;
  if (wholeElements || (info.height == 1 && depth == 1)) {
    if (!wholeElements) rows.linearPitch = info.width >> e;
    writeCopyTiled(reserve(sdma::copyTiledDwords), info, gfx10Tiling, rows);
    return;
  }
  for (std::uint32_t z = 0; z < depth; ++z)
    for (std::uint32_t y = 0; y < info.height; ++y)
      writeCopyTiled(reserve(sdma::copyTiledDwords), info, gfx10Tiling,
                     {linear + (std::uint64_t{z} * info.height + y) * pitch, info.width >> e, info.tiledY + y, z, 1,
                      1});
}

void DmaQueue::copyStrided(const CopyNodeInfo& info) {
  const std::uint64_t height = info.height, depth = info.depth, width = info.width;
  const bool rows = height >= 2 || depth >= 2, slices = depth >= 2;
  const std::uint64_t sourcePitch = rows ? info.sourcePitch : 0;
  const std::uint64_t destinationPitch = rows ? info.destinationPitch : 0;
  const std::uint64_t sourceSlice = slices ? info.sourceSlicePitch : 0;
  const std::uint64_t destinationSlice = slices ? info.destinationSlicePitch : 0;

  std::uint32_t e = 4;
  for (std::uint64_t value : {info.source % 4, info.destination % 4, width, sourcePitch, destinationPitch,
                              sourceSlice, destinationSlice})
    limitElementExponent(e, value);
  auto minusOne = [e](std::uint64_t pitch) { return (pitch >> e) - 1; };  // 0 wraps to all ones

  const SubWindowLimits& limits = gfx12 ? gfx12SubWindowLimits : subWindowLimits;
  bool subWindow = minusOne(sourcePitch) <= limits.rowPitchMax && minusOne(destinationPitch) <= limits.rowPitchMax &&
                   minusOne(sourceSlice) <= limits.slicePitchMax &&
                   minusOne(destinationSlice) <= limits.slicePitchMax;
  if (!subWindow) {
    for (std::uint64_t z = 0; z < depth; ++z)
      for (std::uint64_t y = 0; y < height; ++y)
        copyLinear(info.destination + z * destinationSlice + y * destinationPitch,
                   info.source + z * sourceSlice + y * sourcePitch, width);
    return;
  }

  const std::uint64_t sourceBase = info.source & ~std::uint64_t{3};
  const std::uint64_t destinationBase = info.destination & ~std::uint64_t{3};
  const std::uint64_t stepX = std::uint64_t{limits.rectX + 1} << e;
  for (std::uint64_t z = 0; z < depth; z += limits.rectZ + 1)
    for (std::uint64_t y = 0; y < height; y += limits.rectY + 1)
      for (std::uint64_t x = 0; x < width; x += stepX) {
        std::uint32_t* p = reserve(sdma::copySubWindowDwords);
        std::uint64_t from = sourceBase + z * sourceSlice + y * sourcePitch + x;
        std::uint64_t to = destinationBase + z * destinationSlice + y * destinationPitch + x;
        p[0] = (e << 29) | sdma::copySubWindowHeader;
        p[1] = sdma::low(from);
        p[2] = sdma::high(from);
        p[3] = static_cast<std::uint32_t>((info.source & 3) >> e);
        p[4] = static_cast<std::uint32_t>(minusOne(sourcePitch) << limits.pitchShift);
        p[5] = static_cast<std::uint32_t>(minusOne(sourceSlice));
        p[6] = sdma::low(to);
        p[7] = sdma::high(to);
        p[8] = static_cast<std::uint32_t>((info.destination & 3) >> e);
        p[9] = static_cast<std::uint32_t>(minusOne(destinationPitch) << limits.pitchShift);
        p[10] = static_cast<std::uint32_t>(minusOne(destinationSlice));
        p[11] = static_cast<std::uint32_t>((std::min<std::uint64_t>(height - y - 1, limits.rectY) << 16) |
                                           std::min<std::uint64_t>(((width - x) >> e) - 1, limits.rectX));
        p[12] = static_cast<std::uint32_t>(std::min<std::uint64_t>(depth - z - 1, limits.rectZ));
      }
}

} // namespace quorvane::Graph
