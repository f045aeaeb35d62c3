// How the copy and fill launchers choose their kernel and size the launch.
#include <cstdint>
#include <ostream>

#include <gtest/gtest.h>

#include "kernels/kernel_shapes.h"
#include "launch_extent_printer.h"
#include "launch_geometry.h"

namespace quorvane::devlib {

namespace {

// copyShape and fillShape fill these with the shape's alignment, access bytes and granularity, in
// that order. The defaulted equality lets EXPECT_EQ compare whole shapes.
struct Shape {
  unsigned a, b, c;
  bool operator==(const Shape&) const = default;
};

Shape copyShape(const KernelLaunchPlan& plan) {
  const AccessShape& shape = copyShapes[plan.shape];
  return {shape.alignment, shape.accessBytes, shape.granularity};
}
Shape fillShape(const KernelLaunchPlan& plan) {
  const AccessShape& shape = fillShapes[plan.shape];
  return {shape.alignment, shape.accessBytes, shape.granularity};
}

// GoogleTest finds this through argument-dependent lookup, so a mismatch prints all three numbers.
void PrintTo(const Shape& s, std::ostream* out) { *out << "(" << s.a << ", " << s.b << ", " << s.c << ")"; }

// The fields are 120 compute units and a wave of 64, in the order LaunchCaps passes units and
// wave.
constexpr LaunchDevice wave64With120Units{0, 120, 64};

// One row in one slice, with pitches and slice pitches left at zero.
CopyRecord copy1D(std::uint64_t dst, std::uint64_t src, std::uint64_t width) {
  return {dst, src, width, 1, 0, 0, 0, 0, 1};
}

TEST(CopyLaunch, KernelChoiceAndGeometry) {
  struct Row {
    const char* name;
    CopyRecord record;
    Shape shape;
    unsigned dimensions;
    std::uint64_t units;
    LaunchExtent block;
    LaunchExtent grid;
  };
  // A 1 MiB copy at 16 bytes per unit is 65536 units, run in blocks of 1024 on a grid of 15, the
  // value blockCap(120, 8) gives. 1000 rows of 4096 bytes are 256 units per row, run in 64 by 16
  // blocks on a 4 by 4 grid. 36 bytes between null pointers make 3 units, the last one partial.
  const Row rows[] = {
      {"10 bytes, 16-aligned", copy1D(0x1000, 0x2000, 10), {16, 16, 1}, 1, 1, {1, 1, 1}, {1, 1, 1}},
      {"20 bytes, 4-aligned", copy1D(0x1004, 0x2004, 20), {4, 4, 4}, 1, 5, {5, 1, 1}, {1, 1, 1}},
      {"1 MiB, 16-aligned", copy1D(0x10000, 0x20000, 1 << 20), {16, 16, 16}, 1, 65536, {1024, 1, 1}, {15, 1, 1}},
      {"unaligned pitches do not count in one row", {0x1000, 0x2000, 64, 1, 3, 5, 7, 9, 1}, {16, 16, 16}, 1, 4,
       {4, 1, 1}, {1, 1, 1}},
      {"with two rows they do", {0x1000, 0x2000, 64, 2, 3, 5, 0, 0, 1}, {1, 1, 1}, 2, 64, {64, 16, 1}, {1, 1, 1}},
      {"the example of 1000 rows of 4096 bytes", {0x100, 0x200, 4096, 1000, 4096, 4096, 0, 0, 1}, {16, 16, 16}, 2,
       256, {64, 16, 1}, {4, 4, 1}},
      {"an odd slice pitch alone", {0x100, 0x200, 64, 4, 64, 64, 257, 512, 2}, {1, 1, 1}, 3, 64, {64, 16, 1},
       {1, 1, 1}},
      {"3 dimensions, all aligned", {0x100, 0x200, 64, 4, 64, 64, 256, 512, 2}, {16, 16, 16}, 3, 4, {4, 256, 1},
       {1, 1, 1}},
      {"8-aligned, width not a multiple of 4", copy1D(0x1008, 0x2008, 6), {4, 4, 1}, 1, 2, {2, 1, 1}, {1, 1, 1}},
      {"odd address", copy1D(0x1001, 0x2000, 6), {1, 1, 1}, 1, 6, {6, 1, 1}, {1, 1, 1}},
      {"null pointers count as aligned", copy1D(0, 0, 36), {16, 16, 4}, 1, 3, {3, 1, 1}, {1, 1, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const KernelLaunchPlan plan = planCopy(row.record, wave64With120Units);
    EXPECT_EQ(copyShape(plan), row.shape);
    EXPECT_EQ(plan.dimensions, row.dimensions);
    EXPECT_EQ(plan.units, row.units);
    EXPECT_EQ(plan.block, row.block);
    EXPECT_EQ(plan.grid, row.grid);
  }
}

// Uses pattern 0x01010101, one slice and slice pitch zero; pitch defaults to zero for a single
// row.
FillRecord fill(std::uint64_t dst, std::uint64_t width, std::uint64_t height = 1, std::uint64_t pitch = 0) {
  return {dst, 0x01010101, 0, width, height, pitch, 1, 0};
}

TEST(FillLaunch, KernelChoiceAndGeometry) {
  struct Row {
    const char* name;
    FillRecord record;
    Shape shape;
    std::uint64_t units;
    LaunchExtent block;
  };
  // Short widths pick narrow shapes: 3 bytes become 2 units of 2 bytes, and 8 bytes at a
  // 16-aligned address still take the 4-byte shape in 2 units. Rows of 2 bytes are one unit each,
  // launched in a 1 by 1024 block.
  const Row rows[] = {
      {"3 bytes", fill(0x1000, 3), {1, 2, 1}, 2, {2, 1, 1}},
      {"2 bytes", fill(0x1000, 2), {1, 2, 2}, 1, {1, 1, 1}},
      {"1 byte", fill(0x1000, 1), {1, 1, 1}, 1, {1, 1, 1}},
      {"20 bytes, 4-aligned", fill(0x1004, 20), {1, 4, 4}, 5, {5, 1, 1}},
      {"20 bytes, 16-aligned", fill(0x1000, 20), {16, 16, 1}, 2, {2, 1, 1}},
      {"64 bytes, 16-aligned", fill(0x1000, 64), {16, 16, 16}, 4, {4, 1, 1}},
      {"18 bytes unaligned", fill(0x1001, 18), {1, 4, 1}, 5, {5, 1, 1}},
      {"8 bytes ignore alignment", fill(0x1000, 8), {1, 4, 4}, 2, {2, 1, 1}},
      {"rows of 2 bytes", fill(0x1000, 2, 8, 2), {1, 2, 2}, 1, {1, 1024, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const KernelLaunchPlan plan = planFill(row.record, wave64With120Units);
    EXPECT_EQ(fillShape(plan), row.shape);
    EXPECT_EQ(plan.units, row.units);
    EXPECT_EQ(plan.block, row.block);
  }
  // Width 64, 4 rows at pitch 64, 2 slices. Only the slice pitch 0x1004 breaks 16-byte alignment,
  // and that alone moves the fill to the 4-byte shape.
  FillRecord slices{0x1000, 0, 0, 64, 4, 64, 2, 0x1004};
  EXPECT_EQ(fillShape(planFill(slices, wave64With120Units)), (Shape{1, 4, 4})) << "an unaligned slice pitch";
}

// Devices with fewer compute units than the cap's divisor still launch one
// block in each dimension; the kernels stride over the rest.
TEST(LaunchCaps, SmallDevicesLaunchAtLeastOneBlock) {
  // Zero units is among the counts tried, and the grid still holds one block in each dimension.
  for (std::uint32_t units : {0u, 1u, 3u, 7u}) {
    SCOPED_TRACE(units);
    const LaunchDevice device{0, units, 32};
    const KernelLaunchPlan copy = planCopy({0x100, 0x200, 1 << 20, 64, 1 << 20, 1 << 20, 0, 0, 1}, device);
    EXPECT_EQ(copy.grid, (LaunchExtent{1, 1, 1}));
    // With wave 32 the two-dimensional copy block is 32 by 32.
    EXPECT_EQ(copy.block, (LaunchExtent{32, 32, 1}));
    const KernelLaunchPlan fillPlan = planFill(fill(0x100, 1 << 20), device);
    EXPECT_EQ(fillPlan.grid, (LaunchExtent{1, 1, 1}));
  }
  // The shown values fit units divided by the divisor: 8 / 8 is 1, 120 / 8 is 15 and 120 / 4 is
  // 30.
  EXPECT_EQ(blockCap(8, 8), 1u);
  EXPECT_EQ(blockCap(120, 8), 15u);
  EXPECT_EQ(blockCap(120, 4), 30u);
}

TEST(LaunchCaps, WaveSizeSetsTheBlockWidthOfRows) {
  const CopyRecord rows{0x100, 0x200, 4096, 1000, 4096, 4096, 0, 0, 1};
  // Both blocks hold 1024 items; the x extent follows the wave size.
  EXPECT_EQ(planCopy(rows, {0, 120, 32}).block, (LaunchExtent{32, 32, 1}));
  EXPECT_EQ(planCopy(rows, {0, 120, 64}).block, (LaunchExtent{64, 16, 1}));
}

} // namespace
} // namespace quorvane::devlib
