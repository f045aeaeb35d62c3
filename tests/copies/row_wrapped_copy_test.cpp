// A run of bytes that goes on from row to row becomes boxes that move each
// byte exactly once to its place, in few boxes: compared with the rule
// itself byte by byte, for named shapes and for random ones.
#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/row_wrapped_copy.h"

namespace {

using quorvane::CopyGeometry;
using quorvane::RowWrappedSide;
using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

std::uint64_t addressOf(const RowWrappedSide& side, std::uint64_t k) {
  const std::uint64_t offset = side.column + k;
  if (side.rowBytes == 0) return side.address + offset;
  return side.address + offset / side.rowBytes * side.pitch + offset % side.rowBytes;
}

/// The (destination, source) address of every byte of the run, by the rule.
Pairs expectedPairs(const RowWrappedSide& dst, const RowWrappedSide& src, std::uint64_t count) {
  Pairs pairs;
  for (std::uint64_t k = 0; k < count; ++k) pairs.push_back({addressOf(dst, k), addressOf(src, k)});
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

/// Every byte the boxes move, a byte moved twice twice.
Pairs movedPairs(const llvm::SmallVector<CopyGeometry, 4>& boxes) {
  Pairs pairs;
  for (const CopyGeometry& b : boxes) {
    EXPECT_EQ(b.depth, 1u);
    for (std::uint64_t y = 0; y < b.height; ++y)
      for (std::uint64_t x = 0; x < b.width; ++x)
        pairs.push_back({b.dst + y * b.dstPitch + x, b.src + y * b.srcPitch + x});
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

RowWrappedSide linear(std::uint64_t address) { return {address, 0, 0, 0}; }

/// Rows of 24 bytes 32 apart at 0x10000, from `column`.
RowWrappedSide rows24(std::uint64_t column) { return {0x10000, 32, 24, column}; }

struct ShapeCase {
  const char* name;
  RowWrappedSide dst, src;
  std::uint64_t count;
  std::size_t boxes;
};

const ShapeCase shapeCases[] = {
    {"WithinOneRow", rows24(5), linear(0x90000), 10, 1},
    {"ExactlyOneRow", rows24(0), linear(0x90000), 24, 1},
    {"WholeImage", rows24(0), linear(0x90000), 24 * 7, 1},
    {"PartialFirstWholeAndPartialLast", rows24(20), linear(0x90000), 4 + 24 * 3 + 9, 3},
    {"PartialFirstAndLastOfOneLength", rows24(20), linear(0x90000), 8, 1},
    {"FromRowsToLinear", linear(0x90000), rows24(3), 24 * 4, 3},
    {"BetweenRowsLaidOutAlike", rows24(7), {0x50000, 40, 24, 7}, 24 * 5, 3},
    {"BetweenRowsOfOtherColumns", rows24(7), {0x50000, 40, 24, 19}, 24 * 5 + 3, 4},
    {"Empty", rows24(3), linear(0x90000), 0, 0},
};

class RowWrappedShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(RowWrappedShapes, MoveEveryByteOnceInFewBoxes) {
  const ShapeCase& c = GetParam();
  const auto boxes = quorvane::rowWrappedBoxes(c.dst, c.src, c.count);
  EXPECT_EQ(movedPairs(boxes), expectedPairs(c.dst, c.src, c.count));
  EXPECT_EQ(boxes.size(), c.boxes);
  for (const CopyGeometry& b : boxes) {
    EXPECT_GE(b.dstPitch, b.width);
    EXPECT_GE(b.srcPitch, b.width);
  }
}

INSTANTIATE_TEST_SUITE_P(Copies, RowWrappedShapes, ::testing::ValuesIn(shapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RowWrappedCopies, RandomRunsMatchTheRule) {
  std::mt19937_64 random(20240611);
  const auto pick = [&](std::uint64_t low, std::uint64_t high) {
    return std::uniform_int_distribution<std::uint64_t>(low, high)(random);
  };
  const auto side = [&](std::uint64_t address, bool rows) {
    if (!rows) return linear(address);
    const std::uint64_t rowBytes = pick(1, 40);
    return RowWrappedSide{address, rowBytes + pick(0, 20), rowBytes, pick(0, rowBytes - 1)};
  };
  for (int trial = 0; trial < 2000; ++trial) {
    const RowWrappedSide dst = side(0x10000, pick(0, 3) != 0);
    RowWrappedSide src = side(0x90000, pick(0, 3) != 0);
    // Rows of one length are common between two arrays of one width.
    if (dst.rowBytes != 0 && src.rowBytes != 0 && pick(0, 1) == 0) {
      src.rowBytes = dst.rowBytes;
      src.pitch = std::max(src.pitch, src.rowBytes);
      src.column = pick(0, src.rowBytes - 1);
    }
    const std::uint64_t count = pick(0, 300);
    const auto boxes = quorvane::rowWrappedBoxes(dst, src, count);
    ASSERT_EQ(movedPairs(boxes), expectedPairs(dst, src, count))
        << "trial " << trial << " dst " << dst.rowBytes << "/" << dst.column << " src " << src.rowBytes << "/"
        << src.column << " count " << count;
    const bool alike = dst.rowBytes == 0 || src.rowBytes == 0 ||
                       (dst.rowBytes == src.rowBytes && dst.column == src.column);
    if (alike) EXPECT_LE(boxes.size(), 3u) << "trial " << trial;
    else if (dst.rowBytes == src.rowBytes) EXPECT_LE(boxes.size(), 6u) << "trial " << trial;
  }
}

} // namespace
