// The tiled copies: how they plan a launch, and their kernels' CPU twins
// moving rectangles between a linear buffer and swizzled surfaces.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launch_extent_printer.h"
#include "tiled_copy_plan.h"
#include "twin_dispatch.h"

namespace quorvane::devlib {

namespace {

/// A gfx9 device whose XOR modes fold two and then one more bit.
const TiledCopyDevice gfx908{9, 0, {2, 1, 2}};

TiledCopyRecord rectangle(std::uint32_t width, std::uint32_t height) {
  TiledCopyRecord record{};
  record.width = width;
  record.height = height;
  return record;
}

TEST(TiledCopyPlan, BlockShapeAndBlocksPerRow) {
  TiledCopyRecord record = rectangle(1, 1);
  TiledCopyPlan plan = planTiledCopy(record, 1023, 2, 25, gfx908);
  EXPECT_EQ(plan.blockBits, 16u);
  EXPECT_EQ(record.s, 7);
  EXPECT_EQ(record.t, 7);
  EXPECT_EQ(record.blocksPerRow, 8u) << "a surface 1024 elements wide";
  EXPECT_EQ(record.count, 16);
  EXPECT_EQ(plan.grid, (LaunchExtent{1, 1, 1}));
  EXPECT_EQ(plan.block, (LaunchExtent{16, 16, 1}));
  planTiledCopy(record, 1024, 2, 25, gfx908);
  EXPECT_EQ(record.blocksPerRow, 9u) << "one element more needs a block more";

  TiledCopyRecord wide = rectangle(129, 17);
  plan = planTiledCopy(wide, 1023, 2, 25, gfx908);
  EXPECT_EQ(plan.grid, (LaunchExtent{2, 2, 1})) << "17 groups of 8 elements in 16 columns of work-items";

  // The blocks a rectangle touches end with the block of its last row and
  // column: a 2 x 2 rectangle across the corner of four blocks reaches the
  // end of the tenth (eight blocks a row).
  TiledCopyRecord corner = rectangle(2, 2);
  corner.tiledX = 127;
  corner.tiledY = 127;
  EXPECT_EQ(planTiledCopy(corner, 1023, 2, 25, gfx908).reach, std::uint64_t{10} << 16);
  corner.tiledX = 0xFFFFFFF0u;
  corner.tiledY = 0xFFFFFFF0u;
  EXPECT_EQ(planTiledCopy(corner, 0xFFFFFFFFu, 2, 25, gfx908).reach, UINT64_MAX) << "saturates";

  TiledCopyRecord gfx12 = rectangle(1, 1);
  EXPECT_EQ(planTiledCopy(gfx12, 0, 2, 5, {12, 0, {}}).blockBits, planTiledCopy(gfx12, 0, 2, 2, {12, 0, {}}).blockBits);
  EXPECT_EQ(planTiledCopy(gfx12, 0, 2, 8, {12, 0, {}}).blockBits, 0u);

  // gfx10.3's variable-size blocks are 16 KiB per pipe: 128 KiB with 8
  // pipes, 128 x 256 elements of 4 bytes (the odd bit goes to the height);
  // the corner rectangle's last block is the tenth of a surface 8 blocks
  // wide.
  TiledCopyRecord variable = rectangle(2, 2);
  variable.tiledX = 127;
  variable.tiledY = 255;
  plan = planTiledCopy(variable, 1023, 2, 28, {10, 3, {3, 0, 0}});
  EXPECT_EQ(plan.blockBits, 17u);
  EXPECT_EQ(variable.count, 17);
  EXPECT_EQ(variable.s, 7);
  EXPECT_EQ(variable.t, 8);
  EXPECT_EQ(variable.blocksPerRow, 8u);
  EXPECT_EQ(plan.reach, std::uint64_t{10} << 17);
}

/// A surface of whole blocks filled with distinct element values.
struct Surface {
  std::uint32_t width, height;
  std::vector<unsigned char> linear, tiled;
};

Surface wholeBlocks(const TiledCopyRecord& record, unsigned blockBits, unsigned log2ElementSize) {
  Surface surface;
  surface.width = (2u << record.s) + 0;
  surface.height = 2u << record.t;
  surface.linear.resize(std::size_t{surface.width} * surface.height << log2ElementSize);
  for (std::size_t i = 0; i < surface.linear.size(); ++i)
    surface.linear[i] = static_cast<unsigned char>(i * 7 + (i >> 8) * 13 + 1);
  surface.tiled.assign(std::size_t{4} << blockBits, 0);
  return surface;
}

// Copying whole blocks onto the surface writes every one of its bytes once
// (the layout is a bijection), and copying back restores the data, for every
// gfx9 mode with an equation and every element size.
TEST(TiledCopyTwins, RoundTripsOverWholeBlocks) {
  for (unsigned mode = 1; mode < 32; ++mode)
    for (unsigned e = 0; e <= 4; ++e) {
      TiledCopyRecord record = rectangle(0, 0);
      TiledCopyPlan plan = planTiledCopy(record, 0, static_cast<std::uint8_t>(e), static_cast<AmdSwizzleMode>(mode),
                                         gfx908);
      if (record.count == 0) continue;
      SCOPED_TRACE("mode " + std::to_string(mode) + ", log2 element size " + std::to_string(e));
      Surface surface = wholeBlocks(record, plan.blockBits, e);
      record.width = surface.width;
      record.height = surface.height;
      record.linearPitch = std::uint64_t{surface.width} << e;
      record.linear = reinterpret_cast<std::uint64_t>(surface.linear.data());
      record.tiled = reinterpret_cast<std::uint64_t>(surface.tiled.data());
      plan = planTiledCopy(record, surface.width - 1, static_cast<std::uint8_t>(e), static_cast<AmdSwizzleMode>(mode),
                           gfx908);
      ASSERT_EQ(record.blocksPerRow, 2u);

      dispatch(tiledCopyTwin(e, false), record, plan.grid, plan.block);
      std::vector<unsigned char> sorted = surface.tiled, expected = surface.linear;
      std::sort(sorted.begin(), sorted.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(sorted, expected) << "the surface holds exactly the linear bytes";
      EXPECT_NE(surface.tiled, surface.linear) << "and they are swizzled";

      std::vector<unsigned char> back(surface.linear.size(), 0);
      record.linear = reinterpret_cast<std::uint64_t>(back.data());
      dispatch(tiledCopyTwin(e, true), record, plan.grid, plan.block);
      EXPECT_EQ(back, surface.linear);
    }
}

// A rectangle inside the surface, away from its origin, comes back as it
// went in, and only its elements of the surface change.
TEST(TiledCopyTwins, RectanglesInsideTheSurface) {
  TiledCopyRecord record = rectangle(37, 21);
  const unsigned e = 2;
  TiledCopyPlan plan = planTiledCopy(record, 255, e, 25, gfx908);
  std::vector<unsigned char> tiled(std::size_t{record.blocksPerRow} * 2 << plan.blockBits, 0xEE);
  std::vector<unsigned char> linear(std::size_t{record.height} * 160);
  for (std::size_t i = 0; i < linear.size(); ++i) linear[i] = static_cast<unsigned char>(i % 251);
  record.tiled = reinterpret_cast<std::uint64_t>(tiled.data());
  record.linear = reinterpret_cast<std::uint64_t>(linear.data());
  record.linearPitch = 160;
  record.tiledX = 100;
  record.tiledY = 120;
  dispatch(tiledCopyTwin(e, false), record, plan.grid, plan.block);
  EXPECT_EQ(std::count_if(tiled.begin(), tiled.end(), [](unsigned char b) { return b != 0xEE; }),
            std::ptrdiff_t{37} * 21 * 4 - std::count(linear.begin(), linear.end(), 0xEE));

  std::vector<unsigned char> back(linear.size(), 0);
  record.linear = reinterpret_cast<std::uint64_t>(back.data());
  dispatch(tiledCopyTwin(e, true), record, plan.grid, plan.block);
  for (std::uint32_t y = 0; y < record.height; ++y)
    for (std::uint32_t x = 0; x < 160; ++x) {
      const std::size_t at = std::size_t{y} * 160 + x;
      ASSERT_EQ(back[at], x < 37 * 4 ? linear[at] : 0) << "row " << y << ", byte " << x;
    }
}

// The per-mode twins take the layout their kernel has built in from their
// registration: whole slices of blocks go onto the surface, each element
// where the layout puts it, and come back; a layout with slice bits leaves
// the other slices untouched.
TEST(TiledCopyTwins, PerModeLayoutsRoundTrip) {
  struct Row {
    const char* name;
    TiledLayout layout;
    unsigned e;
  };
  const Row rows[] = {
      {"gfx9 mode 27, XOR groups of 2 and 0", tiledLayout(9, false, {1, 0, 1}, 27, 1), 1},
      {"gfx10 mode 27, first pattern set, tile configuration 2", tiledLayout(10, false, {2, 0, 0}, 27, 0), 0},
      {"gfx11 mode 26, tile configuration 1", tiledLayout(11, true, {1, 0, 0}, 26, 2), 2},
      {"gfx10.3 mode 31, 16 pipes and 4 packers: 256 KiB blocks", tiledLayout(10, true, {4, 2, 0}, 31, 1), 1},
      {"gfx11 mode 5, a 3D table's slice", tiledLayout(11, true, {}, 5, 3), 3},
      {"gfx11 mode 21, 8 pipes: a 3D table's slice", tiledLayout(11, true, {3, 0, 0}, 21, 0), 0},
      {"gfx11 mode 25, 16 pipes and 4 packers", tiledLayout(11, true, {4, 2, 0}, 25, 2), 2},
      {"gfx12 mode 6, slices", tiledLayout(12, true, {}, 6, 2), 2},
      {"gfx12 mode 1", tiledLayout(12, true, {}, 1, 2), 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const unsigned e = row.e;
    const SwizzleEquation equation = row.layout.equation();
    ASSERT_NE(equation.count, 0);
    const std::uint32_t width = 2u << row.layout.s, height = 2u << row.layout.t;
    std::vector<unsigned char> linear(std::size_t{width} * height << e);
    for (std::size_t i = 0; i < linear.size(); ++i) linear[i] = static_cast<unsigned char>(i * 5 + (i >> 9) + 1);
    std::vector<unsigned char> tiled(std::size_t{4} << equation.count, 0xEE);
    PerModeTiledCopyRecord record{};
    record.width = width;
    record.height = height;
    record.linearPitch = std::uint64_t{width} << e;
    record.linear = reinterpret_cast<std::uint64_t>(linear.data());
    record.tiled = reinterpret_cast<std::uint64_t>(tiled.data());
    const TiledCopyPlan plan = planPerModeTiledCopy(record, width - 1, row.layout);
    ASSERT_EQ(record.blocksPerRow, 2u);
    dispatch(perModeTiledCopyTwin(e, false), record, plan.grid, plan.block, &row.layout);

    unsigned misplaced = 0;
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint64_t block = std::uint64_t{y >> row.layout.t} * 2 + (x >> row.layout.s);
        const std::size_t at = (block << equation.count) +
                               swizzledOffset(row.layout.terms, row.layout.count, (x << e) & 0xFFFF, y);
        for (unsigned byte = 0; byte < (1u << e); ++byte)
          misplaced += tiled[at + byte] != linear[((std::size_t{y} * width + x) << e) + byte];
      }
    EXPECT_EQ(misplaced, 0u);
    EXPECT_EQ(static_cast<std::size_t>(std::count(tiled.begin(), tiled.end(), 0xEE)),
              tiled.size() - linear.size() + static_cast<std::size_t>(std::count(linear.begin(), linear.end(), 0xEE)))
        << "only the slice's bytes are written";

    std::vector<unsigned char> back(linear.size(), 0);
    record.linear = reinterpret_cast<std::uint64_t>(back.data());
    dispatch(perModeTiledCopyTwin(e, true), record, plan.grid, plan.block, &row.layout);
    EXPECT_EQ(back, linear);
  }
}

} // namespace
} // namespace quorvane::devlib
