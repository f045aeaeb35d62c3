// The reduction of a copy's box keeps every byte pair it moves, and
// arithmetic that would wrap is refused before anything is copied.
#include <cstdint>
#include <random>
#include <set>
#include <utility>

#include <gtest/gtest.h>
#include <veldo/exception.h>

#include "engine/copy_geometry.h"

namespace {

using quorvane::CopyGeometry;

/// Every (destination, source) byte address pair the box moves.
std::set<std::pair<std::uint64_t, std::uint64_t>> bytePairs(const CopyGeometry& g) {
  // A set, so two box positions that map to the same address pair count once, and a box with a
  // zero extent yields an empty set.
  std::set<std::pair<std::uint64_t, std::uint64_t>> pairs;
  for (std::uint64_t z = 0; z < g.depth; ++z)
    for (std::uint64_t y = 0; y < g.height; ++y)
      for (std::uint64_t x = 0; x < g.width; ++x)
        pairs.insert({g.dst + z * g.dstSlicePitch + y * g.dstPitch + x, g.src + z * g.srcSlicePitch + y * g.srcPitch + x});
  return pairs;
}

// Pitch and slice-pitch arguments of zero are left as they are, for applyPitchDefaults to fill in
// where a case calls it.
CopyGeometry box(std::uint64_t width, std::uint64_t height, std::uint64_t depth, std::uint64_t dstPitch,
                 std::uint64_t srcPitch, std::uint64_t dstSlicePitch, std::uint64_t srcSlicePitch) {
  CopyGeometry g;
  // The fixed destination and source bases are far apart, so destination and source addresses can
  // never collide in a pair.
  g.dst = 0x10000;
  g.src = 0x90000;
  g.width = width;
  g.height = height;
  g.depth = depth;
  g.dstPitch = dstPitch;
  g.srcPitch = srcPitch;
  g.dstSlicePitch = dstSlicePitch;
  g.srcSlicePitch = srcSlicePitch;
  return g;
}

TEST(CopyGeometry, ReductionMergesContiguousRowsAndSlices) {
  struct Case {
    const char* name;
    CopyGeometry in;
    std::uint64_t width, height, depth, dstPitch, srcPitch;
  } cases[] = {
      {"pitches equal to the width: one row", box(16, 8, 1, 0, 0, 0, 0), 128, 1, 1, 128, 128},
      {"contiguous slices become 2D first", box(16, 8, 4, 32, 64, 0, 0), 16, 32, 1, 32, 64},
      {"fully contiguous 3D: one row", box(16, 8, 4, 16, 16, 0, 0), 512, 1, 1, 512, 512},
      {"padded slices of one row: rows of the slice pitch", box(16, 1, 4, 16, 16, 100, 200), 16, 4, 1, 100, 200},
      {"padded rows stay", box(16, 8, 1, 20, 16, 0, 0), 16, 8, 1, 20, 16},
      {"padded slices stay 3D", box(16, 8, 3, 16, 16, 200, 128), 128, 3, 1, 200, 128},
  };
  for (const Case& c : cases) {
    // For example, box(16, 8, 4, 32, 64, 0, 0) has each slice start right after its eighth row, so
    // its four slices fold into 32 rows of 16 bytes with the pitches kept at 32 and 64.
    CopyGeometry g = c.in;
    // Defaults go in before the first snapshot, so both snapshots describe the same filled-in box.
    g.applyPitchDefaults();
    const auto before = bytePairs(g);
    g.reduce();
    EXPECT_EQ(g.width, c.width) << c.name;
    EXPECT_EQ(g.height, c.height) << c.name;
    EXPECT_EQ(g.depth, c.depth) << c.name;
    EXPECT_EQ(g.dstPitch, c.dstPitch) << c.name;
    EXPECT_EQ(g.srcPitch, c.srcPitch) << c.name;
    // The shape may change, but the moved byte pairs must match exactly, with none gained or lost.
    EXPECT_EQ(bytePairs(g), before) << c.name;
  }
}

TEST(CopyGeometry, ReductionOfRandomBoxesMovesTheSameBytes) {
  // A fixed seed makes every round reproducible from its number alone.
  std::mt19937_64 random(7);
  auto pick = [&](std::uint64_t low, std::uint64_t high) {
    return std::uniform_int_distribution<std::uint64_t>(low, high)(random);
  };
  for (int round = 0; round < 2000; ++round) {
    const std::uint64_t width = pick(1, 12), height = pick(1, 5), depth = pick(1, 4);
    // Pitches often equal the width and slice pitches often equal
    // pitch x height, so that the merging rules fire.
    const std::uint64_t dstPitch = pick(0, 1) ? width : width + pick(0, 5);
    const std::uint64_t srcPitch = pick(0, 1) ? width : width + pick(0, 5);
    const std::uint64_t dstSlice = pick(0, 1) ? dstPitch * height : dstPitch * height + pick(0, 7);
    const std::uint64_t srcSlice = pick(0, 1) ? srcPitch * height : srcPitch * height + pick(0, 7);
    CopyGeometry g = box(width, height, depth, dstPitch, srcPitch, dstSlice, srcSlice);
    const auto before = bytePairs(g);
    // The byte count is taken before reduce, because reduce must leave it unchanged.
    const std::uint64_t bytes = g.bytes();
    g.reduce();
    ASSERT_EQ(bytePairs(g), before) << "round " << round;
    ASSERT_EQ(g.bytes(), bytes) << "round " << round;
    // Once reduced to a single slice, the destination slice pitch must still equal pitch times
    // height.
    if (g.depth == 1) {
      ASSERT_EQ(g.dstSlicePitch, g.dstPitch * g.height) << "round " << round;
    }
  }
}

TEST(CopyGeometry, ArithmeticThatWrapsIsRefusedWithCode1) {
  constexpr std::uint64_t max = UINT64_MAX;
  struct Case {
    const char* name;
    CopyGeometry in;
    bool refused;
  } cases[] = {
      {"end of the destination wraps", [] { CopyGeometry g = box(64, 1, 1, 0, 0, 0, 0); g.dst = max - 10; return g; }(),
       true},
      {"rows times pitch wraps", box(16, max / 8, 1, 64, 16, 0, 0), true},
      {"slices times slice pitch wraps", box(16, 2, max / 2, 16, 16, 64, 64), true},
      {"default slice pitch wraps", box(16, max / 4, 2, 64, 16, 0, 0), true},
      {"width rounded up to 4 wraps", box(max - 1, 1, 1, 0, 0, 0, 0), true},
      {"a large box that fits", box(1 << 20, 1 << 10, 4, 1 << 20, 1 << 20, 0, 0), false},
  };
  for (const Case& c : cases) {
    CopyGeometry g = c.in;
    // Both calls sit inside the try, so a refusal from either one counts as refused.
    try {
      g.applyPitchDefaults();
      g.checkArithmetic();
      EXPECT_FALSE(c.refused) << c.name;
    } catch (const veldo::ErrorCodeException<cudaError>& error) {
      EXPECT_TRUE(c.refused) << c.name << ": " << error.message();
      // Every refusal must carry cudaErrorInvalidValue, not just any error code.
      EXPECT_EQ(error.code, cudaErrorInvalidValue) << c.name;
    }
  }
}

} // namespace
