// Swizzle equations of every generation: the documented examples, which
// layouts are known, and that every known equation maps a whole block (or,
// for layouts with slices, one slice of it) one to one onto its bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <driver_types.h>
#include <gtest/gtest.h>
#include <veldo/exception.h>

#include "swizzle_equation.h"
#include "tiled_copy_plan.h"

namespace quorvane {
namespace {

using devlib::TiledLayout;
using devlib::tiledLayout;

/// Byte-address bit k of the row offset, row bit k.
constexpr std::uint32_t b(unsigned k) { return std::uint32_t{1} << k; }
constexpr std::uint32_t y(unsigned k) { return std::uint32_t{1} << (16 + k); }

std::vector<std::uint32_t> terms(const SwizzleEquation& equation) {
  std::vector<std::uint32_t> result(equation.count);
  std::memcpy(result.data(), reinterpret_cast<const unsigned char*>(&equation), equation.count * sizeof result[0]);
  return result;
}

TEST(SwizzleEquationGfx9, DocumentedExamplesFor4ByteElements) {
  struct Row {
    const char* name;
    SwizzleEquation equation;
    std::vector<std::uint32_t> terms;
  };
  const std::vector<std::uint32_t> mode9 = {b(0), b(1), b(2), b(3), y(0), y(1), y(2), b(4),
                                            y(3), b(5), y(4), b(6), y(5), b(7), y(6), b(8)};
  std::vector<std::uint32_t> mode25Narrow = mode9;
  mode25Narrow[8] = b(6) | y(3);
  mode25Narrow[9] = b(5) | y(4);
  const Row rows[] = {
      {"mode 9", buildSwizzleEquationGfx9(9, 2, 0, 0, 0, 8), mode9},
      {"mode 8", buildSwizzleEquationGfx9(8, 2, 0, 0, 0, 8),
       {b(0), b(1), b(2), y(0), b(3), y(1), y(2), b(4), y(3), b(5), y(4), b(6), y(5), b(7), y(6), b(8)}},
      {"mode 25, A = B = 2, C = 1", buildSwizzleEquationGfx9(25, 2, 2, 2, 1, 8),
       {b(0), b(1), b(2), b(3), y(0), y(1), y(2), b(4), b(8) | y(3), b(5) | y(6), b(7) | y(4), b(6) | y(5),
        b(7) | y(5), b(7), y(6), b(8)}},
      {"mode 25, A + B = 2, C = 0", buildSwizzleEquationGfx9(25, 2, 1, 1, 0, 8), mode25Narrow},
      {"through the dispatcher", buildSwizzleEquation(9, 25, 2, 2, 1, false, 2), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.terms.empty()) {
      // buildSwizzleEquation passes (tileConfig0, tileConfig2, tileConfig1).
      EXPECT_EQ(terms(row.equation), terms(buildSwizzleEquationGfx9(25, 2, 2, 2, 1, 8)));
      continue;
    }
    EXPECT_EQ(row.equation.count, 16);
    EXPECT_EQ(terms(row.equation), row.terms);
  }
}

TEST(SwizzleEquationGfx9, ModesWithoutAnEquation) {
  for (unsigned e = 0; e <= 4; ++e) EXPECT_EQ(buildSwizzleEquation(9, 0, e, 0, 0, false, 0).count, 0);
  for (unsigned mode : {3, 7, 11, 15, 19, 23, 27, 31})
    EXPECT_EQ(buildSwizzleEquationGfx9(mode, 4, 2, 2, 1, 8).count, 0) << "mode " << mode;
  EXPECT_EQ(buildSwizzleEquation(8, 9, 2, 0, 0, false, 0).count, 0) << "before gfx9";
}

TEST(SwizzleEquationGfx9, BlockBits) {
  const unsigned expected[32] = {8,  8,  8,  8,  12, 12, 12, 12, 16, 16, 16, 16, 12, 12, 12, 12,
                                 16, 16, 16, 16, 12, 12, 12, 12, 16, 16, 16, 16, 18, 18, 18, 18};
  for (unsigned mode = 0; mode < 32; ++mode) EXPECT_EQ(swizzleBlockBits(mode), expected[mode]) << mode;
  EXPECT_EQ(swizzleBlockBitsGfx12(5), swizzleBlockBitsGfx12(2));
  EXPECT_EQ(swizzleBlockBitsGfx12(8), 0u);
}

/// The element's byte offset in its block by the equation.
std::uint32_t blockOffset(const SwizzleEquation& equation, std::uint32_t xb, std::uint32_t row) {
  std::uint32_t offset = 0;
  for (unsigned i = 0; i < equation.count; ++i) {
    const std::uint32_t selected = (equation.terms[i] & 0xFFFF & xb) ^ ((equation.terms[i] >> 16) & row);
    offset |= static_cast<std::uint32_t>(__builtin_parity(selected)) << i;
  }
  return offset;
}

// Over a whole block (2^s elements x 2^t rows of 2^e bytes) every byte offset
// of the block is hit exactly once, for every mode, element size and a range
// of XOR settings.
TEST(SwizzleEquationGfx9, EveryEquationIsABijectionOverItsBlock) {
  for (unsigned mode = 1; mode < 32; ++mode)
    for (unsigned e = 0; e <= 4; ++e)
      for (unsigned xorBits : {0u, 1u, 2u, 3u, 4u}) {
        const SwizzleEquation equation = buildSwizzleEquationGfx9(mode, e, xorBits / 2, xorBits - xorBits / 2,
                                                                  xorBits % 2, 8);
        if (equation.count == 0) continue;
        SCOPED_TRACE("mode " + std::to_string(mode) + ", log2 element size " + std::to_string(e) + ", xor bits " +
                     std::to_string(xorBits));
        const unsigned l = equation.count - e;
        const unsigned s = (l + 1) / 2;
        const unsigned t = l - s;
        std::vector<bool> seen(std::size_t{1} << equation.count);
        unsigned repeats = 0;
        for (std::uint32_t row = 0; row < (1u << t); ++row)
          for (std::uint32_t x = 0; x < (1u << s); ++x)
            for (std::uint32_t byte = 0; byte < (1u << e); ++byte) {
              const std::uint32_t offset = blockOffset(equation, ((x << e) | byte) & 0xFFFF, row);
              if (seen[offset]) ++repeats;
              seen[offset] = true;
            }
        EXPECT_EQ(repeats, 0u);
      }
}

TEST(SwizzleEquationGfx10To12, DocumentedExamplesFor4ByteElements) {
  const std::vector<std::uint32_t> gfx11Mode26 = {b(0), b(1), b(2), y(0), b(3), y(1), b(4), y(2),
                                                  y(3), b(5), y(4), b(6), y(5), b(7), y(6), b(8)};
  std::vector<std::uint32_t> tileConfig1 = gfx11Mode26;
  tileConfig1[8] = b(5) | y(3);
  std::vector<std::uint32_t> tileConfig2 = gfx11Mode26;
  tileConfig2[8] = b(6) | y(3);
  tileConfig2[9] = b(5) | y(4);
  struct Row {
    const char* name;
    SwizzleEquation equation;
    unsigned count;
    std::vector<std::uint32_t> terms;
  };
  const Row rows[] = {
      {"gfx11 mode 26, record 2", buildSwizzleEquation(11, 26, 2, 0, 0, true, 0), 16, gfx11Mode26},
      {"gfx11 mode 26, tile configuration 0 = 1 (record 7)", buildSwizzleEquation(11, 26, 2, 1, 0, true, 0), 16,
       tileConfig1},
      {"gfx11 mode 26, tile configuration 0 = 2 (record 12)", buildSwizzleEquation(11, 26, 2, 2, 0, true, 5), 16,
       tileConfig2},
      {"gfx11 mode 26, tile configuration 1 = 2 also picks record 12", buildSwizzleEquation(11, 26, 2, 0, 2, true, 0),
       16, tileConfig2},
      {"gfx12 mode 3 (as gfx11 record 2)", buildSwizzleEquation(12, 3, 2, 0, 0, true, 0), 16, gfx11Mode26},
      {"gfx12 mode 7, with empty slice bits", buildSwizzleEquation(12, 7, 2, 7, 7, false, 7), 18,
       {b(0), b(1), b(2), y(0), b(3), 0, y(1), 0, y(2), b(4), 0, y(3), b(5), 0, y(4), b(6), 0, y(5)}},
      {"gfx12 mode 1 is the first eight bits of mode 3", buildSwizzleEquation(12, 1, 2, 0, 0, true, 0), 8,
       {gfx11Mode26.begin(), gfx11Mode26.begin() + 8}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.equation.count, row.count);
    EXPECT_EQ(terms(row.equation), row.terms);
  }
}

// Where the generation has no layout for a mode, and where this library does
// not carry the layout's values: both give no equation, and the tiled copy
// tells them apart.
TEST(SwizzleEquationGfx10To12, WhichLayoutsAreKnown) {
  using swizzle::Availability;
  struct Row {
    const char* name;
    unsigned gfx, mode, e, tileConfig0, tileConfig1;
    bool patternSet;
    Availability expected;
  };
  const Row rows[] = {
      {"linear", 11, 0, 2, 0, 0, true, Availability::none},
      {"gfx9 mode 7, 16-byte elements", 9, 7, 4, 0, 0, false, Availability::none},
      {"gfx9 mode 25", 9, 25, 2, 2, 0, false, Availability::available},
      {"gfx10 mode 3", 10, 3, 2, 0, 0, true, Availability::none},
      {"gfx10 mode 16", 10, 16, 2, 0, 0, false, Availability::none},
      {"gfx10 mode 29", 10, 29, 2, 0, 0, true, Availability::none},
      {"gfx10 mode 26, first pattern set", 10, 26, 2, 0, 0, false, Availability::notCarried},
      {"gfx10 mode 1, second pattern set", 10, 1, 0, 0, 0, true, Availability::notCarried},
      {"gfx11 mode 1", 11, 1, 2, 0, 0, true, Availability::none},
      {"gfx11 mode 13", 11, 13, 2, 0, 0, true, Availability::none},
      {"gfx11 mode 26, 4-byte elements", 11, 26, 2, 2, 1, true, Availability::available},
      {"gfx11 mode 26, record 17", 11, 26, 2, 3, 0, true, Availability::notCarried},
      {"gfx11 mode 26, 8-byte elements", 11, 26, 3, 0, 0, true, Availability::notCarried},
      {"gfx11 mode 24 (a shared table)", 11, 24, 2, 0, 0, true, Availability::notCarried},
      {"gfx12 mode 8", 12, 8, 2, 0, 0, true, Availability::none},
      {"gfx12 mode 4, 4-byte elements (row4 row 3)", 12, 4, 2, 0, 0, true, Availability::notCarried},
      {"gfx12 mode 2, 1-byte elements", 12, 2, 0, 0, 0, true, Availability::notCarried},
      {"gfx12 mode 6, 4-byte elements", 12, 6, 2, 0, 0, true, Availability::available},
      {"before gfx9", 8, 9, 2, 0, 0, false, Availability::none},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto mode = static_cast<AmdSwizzleMode>(row.mode);
    const auto e = static_cast<std::uint8_t>(row.e);
    EXPECT_EQ(swizzle::availability(row.gfx, mode, e, row.tileConfig0, row.tileConfig1, row.patternSet), row.expected);
    const SwizzleEquation equation = buildSwizzleEquation(row.gfx, mode, e, row.tileConfig0, row.tileConfig1,
                                                          row.patternSet, 0);
    EXPECT_EQ(equation.count != 0, row.expected == Availability::available);
    try {
      requireSwizzleEquation(row.gfx, mode, e, row.tileConfig0, row.tileConfig1, row.patternSet);
      EXPECT_EQ(row.expected, Availability::available) << "refused nothing";
    } catch (const veldo::ErrorCodeException<cudaError>& error) {
      EXPECT_EQ(error.code, row.expected == Availability::none ? cudaErrorInvalidValue : cudaErrorNotSupported);
    }
  }
  EXPECT_EQ(detail::getPatInfoGfx11(26, 2)->row01, 2);
  EXPECT_EQ(detail::getPatInfoGfx11(26, 75), nullptr) << "past the table";
  EXPECT_EQ(detail::getPatInfoGfx11(3, 2), nullptr);
  EXPECT_EQ(detail::getPatInfoGfx10(26, 2, true), nullptr);
}

TEST(SwizzleEquationGfx10To12, RefusalsNameTheMode) {
  try {
    requireSwizzleEquation(11, 21, 1, 0, 0, true);
    ADD_FAILURE() << "gfx11 mode 21 is not carried";
  } catch (const veldo::ErrorCodeException<cudaError>& error) {
    EXPECT_STREQ(error.message(), "The layout of swizzle mode 21 for 2-byte elements on gfx11 is not available");
  }
  try {
    requireSwizzleEquation(10, 4, 0, 0, 0, false);
    ADD_FAILURE() << "gfx10 has no mode 4";
  } catch (const veldo::ErrorCodeException<cudaError>& error) {
    EXPECT_STREQ(error.message(), "Swizzle mode 4 has no layout for 1-byte elements on gfx10");
  }
}

/// Every known equation of gfx11 and gfx12, with its block shape.
struct KnownLayout {
  std::string name;
  TiledLayout layout;
  unsigned e;
};

std::vector<KnownLayout> knownLayoutsAfterGfx10() {
  std::vector<KnownLayout> known;
  for (unsigned gfx : {10u, 11u, 12u})
    for (unsigned mode = 1; mode < 32; ++mode)
      for (unsigned e = 0; e <= 4; ++e)
        // gfx12 layouts do not depend on the tile configuration.
        for (std::uint32_t config0 = 0; config0 < (gfx == 12 ? 1 : 3); ++config0)
          for (std::uint32_t config1 = 0; config1 < (gfx == 12 ? 1 : 3); ++config1) {
            const std::uint32_t tileConfig[3] = {config0, config1, 0};
            const TiledLayout layout = tiledLayout(gfx, true, tileConfig, static_cast<AmdSwizzleMode>(mode),
                                                   static_cast<std::uint8_t>(e));
            if (layout.count == 0) continue;
            known.push_back({"gfx" + std::to_string(gfx) + " mode " + std::to_string(mode) + ", log2 element size " +
                                 std::to_string(e) + ", tile configuration " + std::to_string(config0) + "/" +
                                 std::to_string(config1),
                             layout, e});
          }
  return known;
}

// One slice of a block (2^s elements x 2^t rows of 2^e bytes) lands on
// distinct bytes of the block, with the slice bits of every offset clear; a
// layout without slice bits fills its block.
TEST(SwizzleEquationGfx10To12, EveryKnownEquationIsOneToOneOverASlice) {
  const std::vector<KnownLayout> known = knownLayoutsAfterGfx10();
  EXPECT_EQ(known.size(), 7u + 6u) << "gfx11 mode 26 in seven of nine tile configurations, six gfx12 modes";
  for (const KnownLayout& entry : known) {
    SCOPED_TRACE(entry.name);
    const SwizzleEquation equation = entry.layout.equation();
    std::uint32_t sliceBits = 0;
    for (unsigned i = entry.e; i < equation.count; ++i)
      if (equation.terms[i] == 0) sliceBits |= 1u << i;
    EXPECT_EQ(entry.layout.s + entry.layout.t + entry.e + static_cast<unsigned>(__builtin_popcount(sliceBits)),
              equation.count);
    std::vector<bool> seen(std::size_t{1} << equation.count);
    unsigned repeats = 0, inSlices = 0;
    for (std::uint32_t row = 0; row < (1u << entry.layout.t); ++row)
      for (std::uint32_t x = 0; x < (1u << entry.layout.s); ++x)
        for (std::uint32_t byte = 0; byte < (1u << entry.e); ++byte) {
          const std::uint32_t offset = blockOffset(equation, ((x << entry.e) | byte) & 0xFFFF, row);
          if (seen[offset]) ++repeats;
          if (offset & sliceBits) ++inSlices;
          seen[offset] = true;
        }
    EXPECT_EQ(repeats, 0u);
    EXPECT_EQ(inSlices, 0u);
  }
}

// A 2D layout's block shape is the square-ish split of its element bits; a
// layout with slice bits covers only the coordinate bits its terms name.
TEST(SwizzleEquationGfx10To12, BlockShapes) {
  const std::uint32_t noConfig[3] = {};
  struct Row {
    const char* name;
    TiledLayout layout;
    unsigned s, t;
  };
  const Row rows[] = {
      {"gfx11 mode 26, 4-byte elements: 128 x 128", tiledLayout(11, true, noConfig, 26, 2), 7, 7},
      {"gfx12 mode 3, 4-byte elements: 128 x 128", tiledLayout(12, true, noConfig, 3, 2), 7, 7},
      {"gfx12 mode 2, 4-byte elements: 32 x 32", tiledLayout(12, true, noConfig, 2, 2), 5, 5},
      {"gfx12 mode 5, 4-byte elements: 8 x 16 of 8 slices", tiledLayout(12, true, noConfig, 5, 2), 3, 4},
      {"gfx12 mode 7, 4-byte elements: 32 x 64 of 32 slices", tiledLayout(12, true, noConfig, 7, 2), 5, 6},
      {"gfx9 mode 21 folds bits above its block, 2-byte elements", tiledLayout(9, false, {2, 1, 2}, 21, 1), 6, 5},
      {"no layout: still the block's split", tiledLayout(12, true, noConfig, 4, 0), 9, 9},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.layout.s, row.s);
    EXPECT_EQ(row.layout.t, row.t);
  }
}

} // namespace
} // namespace quorvane
