/*
 * Chooses a copy or fill kernel and sizes its launch, all from plain values, with no state kept
 * between calls. planCopy and planFill first count the dimensions from height and depth. They then
 * OR together every pointer and pitch those dimensions use and pick a shape and a per-row unit
 * count from that alignment and the row width. Last, sizeLaunch turns the units into grid and
 * block extents under a block cap taken from the device's compute units.
 */
#include "launch_geometry.h"

#include <algorithm>
#include <bit>

#include "kernels/kernel_shapes.h"

namespace quorvane::devlib {
namespace {

// Rounds up, as in ceilDivide(20, 16) == 2; b must not be zero.
constexpr std::uint64_t ceilDivide(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

/// Copies are capped at an eighth of the compute units, fills at a quarter.
constexpr std::uint32_t copyCapDivisor = 8;
constexpr std::uint32_t fillCapDivisor = 4;

/// Trailing zero bits of the OR of the values; 64 when they are all zero.
unsigned alignmentBits(std::uint64_t bits) { return bits == 0 ? 64 : static_cast<unsigned>(std::countr_zero(bits)); }

// A shape index and the row's unit count in that shape's access width, a partial last unit counted
// as one.
struct ShapeChoice {
  unsigned shape;
  std::uint64_t units;
};

// Four or more alignment bits allow 16-byte units. For example, width 40 is not a multiple of 16
// but is a multiple of 4, so it gets shape 1 and ceilDivide(40, 16) == 3 units.
ShapeChoice chooseCopyShape(unsigned alignment, std::uint64_t width) {
  if (alignment >= 4) {
    if (width % 16 == 0) return {0, width / 16};
    return {width % 4 == 0 ? 1u : 2u, ceilDivide(width, 16)};
  }
  // Two or three alignment bits allow only 4-byte units: shape 3 when the width divides evenly,
  // else shape 4 with a partial last unit.
  if (alignment >= 2) {
    if (width % 4 == 0) return {3, width / 4};
    return {4, ceilDivide(width, 4)};
  }
  // Odd addresses or pitches fall back to one unit per byte.
  return {5, width};
}

// 16-byte units need both a 16-byte-aligned destination and pitch and a width of at least 16.
// Narrower rows use 4-byte units even when aligned, and rows under 4 bytes get a shape of their
// own.
ShapeChoice chooseFillShape(bool aligned, std::uint64_t width) {
  if (width >= 16 && aligned) return {width % 16 == 0 ? 0u : 1u, width % 16 == 0 ? width / 16 : ceilDivide(width, 16)};
  if (width >= 4) {
    if (width % 4 == 0) return {2, width / 4};
    return {3, ceilDivide(width, 4)};
  }
  // Width 3 takes shape 5 over two units, width 2 shape 4 over one, and anything narrower shape 6
  // over one.
  if (width == 3) return {5, 2};
  if (width == 2) return {4, 1};
  return {6, 1};
}

} // namespace

// The qualified name reaches the free function of that name rather than this member.
unsigned KernelLaunchPlan::kernelIndex() const { return devlib::kernelIndex(shape, dimensions); }

// Depth wins over height: a height of 1 with a depth of 2 still gives 3.
unsigned dimensionsOf(std::uint64_t height, std::uint64_t depth) {
  if (depth >= 2) return 3;
  return height >= 2 ? 2 : 1;
}

// Integer division can give zero, as in 7 compute units / 8; the max raises it to one block.
std::uint64_t blockCap(std::uint32_t computeUnits, std::uint32_t divisor) {
  return std::max<std::uint64_t>(computeUnits / divisor, 1);
}

// Only x and y are sized, and z stays 1, so the kernels must stride over slices and any rows or
// units past the grid.
void sizeLaunch(KernelLaunchPlan& plan, std::uint64_t height, std::uint64_t cap, unsigned waveSize) {
  // A zero cap would leave the 1D grid empty and make ceilDivide(cap, gridX) divide by zero.
  cap = std::max<std::uint64_t>(cap, 1);
  if (plan.dimensions == 1) {
    // For example, 5000 units with cap 10 give a block of 1024 and a grid of min(ceilDivide(5000,
    // 1024), 10) == 5.
    const std::uint64_t blockX = std::min<std::uint64_t>(plan.units, 1024);
    plan.block = {static_cast<std::uint32_t>(blockX), 1, 1};
    plan.grid = {static_cast<std::uint32_t>(std::min(ceilDivide(plan.units, blockX), cap)), 1, 1};
    return;
  }
  // For example, with 100 units, wave 64, cap 12 and height 1000: blockX is 64, blockY 1024 / 64
  // == 16, and gridX min(2, 12) == 2.
  const std::uint64_t blockX = std::min<std::uint64_t>(plan.units, waveSize);
  const std::uint64_t blockY = 1024 / blockX;
  const std::uint64_t gridX = std::min(ceilDivide(plan.units, blockX), cap);
  // The blocks left under the cap go to rows. In the example, gridY is min(ceilDivide(12, 2),
  // ceilDivide(1000, 16)) == 6, so there are 12 blocks in all.
  const std::uint64_t gridY = std::min(ceilDivide(cap, gridX), ceilDivide(height, blockY));
  plan.block = {static_cast<std::uint32_t>(blockX), static_cast<std::uint32_t>(blockY), 1};
  plan.grid = {static_cast<std::uint32_t>(gridX), static_cast<std::uint32_t>(gridY), 1};
}

KernelLaunchPlan planCopy(const CopyRecord& record, const LaunchDevice& device) {
  KernelLaunchPlan plan;
  plan.dimensions = dimensionsOf(record.height, record.depth);
  // The OR's lowest set bit bounds every value's alignment. For example, 0x1000 | 0x30 has 4
  // trailing zeros, which allows 16-byte units.
  std::uint64_t bits = record.destination | record.source;
  if (plan.dimensions >= 2) bits |= record.destinationPitch | record.sourcePitch;
  if (plan.dimensions == 3) bits |= record.destinationSlicePitch | record.sourceSlicePitch;
  const ShapeChoice choice = chooseCopyShape(alignmentBits(bits), record.width);
  plan.shape = choice.shape;
  plan.units = choice.units;
  sizeLaunch(plan, record.height, blockCap(device.computeUnits, copyCapDivisor), device.waveSize);
  return plan;
}

KernelLaunchPlan planFill(const FillRecord& record, const LaunchDevice& device) {
  KernelLaunchPlan plan;
  plan.dimensions = dimensionsOf(record.height, record.depth);
  std::uint64_t bits = record.destination;
  if (plan.dimensions >= 2) bits |= record.pitch;
  if (plan.dimensions == 3) bits |= record.slicePitch;
  // Fills test only for 16-byte alignment (bits % 16), so 4-byte units need no alignment here at
  // all.
  const ShapeChoice choice = chooseFillShape(bits % 16 == 0, record.width);
  plan.shape = choice.shape;
  plan.units = choice.units;
  sizeLaunch(plan, record.height, blockCap(device.computeUnits, fillCapDivisor), device.waveSize);
  return plan;
}

} // namespace quorvane::devlib
