// Swizzle equations of every generation: the documented examples, the
// gfx10 to gfx12 equations against AMD's pattern data, which layouts are
// served, and that every served equation maps a whole block (or, for layouts
// with slices, one slice of it) one to one onto its bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <driver_types.h>
#include <gtest/gtest.h>
#include <veldo/exception.h>

#include "amd_pattern_reference.h"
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
  const SwizzleEquation gfx10Mode26 = buildSwizzleEquation(10, 26, 2, 0, 0, true, 0);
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
      {"gfx10 second pattern set, mode 26, record 2: its first eight bits", gfx10Mode26, 16,
       {b(0), b(1), b(2), b(3), y(0), y(1), b(4), y(2)}},
      {"gfx12 mode 3 (as gfx11 record 2)", buildSwizzleEquation(12, 3, 2, 0, 0, true, 0), 16, gfx11Mode26},
      {"gfx12 mode 7, with empty slice bits", buildSwizzleEquation(12, 7, 2, 7, 7, false, 7), 18,
       {b(0), b(1), b(2), y(0), b(3), 0, y(1), 0, y(2), b(4), 0, y(3), b(5), 0, y(4), b(6), 0, y(5)}},
      {"gfx12 mode 1 is the first eight bits of mode 3", buildSwizzleEquation(12, 1, 2, 0, 0, true, 0), 8,
       {gfx11Mode26.begin(), gfx11Mode26.begin() + 8}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.equation.count, row.count);
    std::vector<std::uint32_t> built = terms(row.equation);
    built.resize(std::min(built.size(), row.terms.size()));
    EXPECT_EQ(built, row.terms);
  }
}

/// A generation, mode, element size and tile configuration (gfx10 and
/// gfx11 records 5 apart per tile configuration 0 step, 10 per step of 1
/// from 2; pattern set: gfx10's second).
struct LayoutKey {
  unsigned gfx, mode, e, tileConfig0, tileConfig1;
  bool patternSet;

  std::string name() const {
    return "gfx" + std::to_string(gfx) + " mode " + std::to_string(mode) + ", log2 element size " +
           std::to_string(e) + ", tile configuration " + std::to_string(tileConfig0) + "/" +
           std::to_string(tileConfig1) + (gfx == 10 ? patternSet ? ", second set" : ", first set" : "");
  }
  SwizzleEquation built() const {
    return buildSwizzleEquation(gfx, static_cast<AmdSwizzleMode>(mode), static_cast<std::uint8_t>(e), tileConfig0,
                                tileConfig1, patternSet, 0);
  }
  test::ReferenceLayout reference() const {
    return test::referenceLayout(gfx, mode, e, tileConfig0, tileConfig1, patternSet);
  }
};

/// Elements on which an equation and the reference disagree: the element
/// grid from the origin across more than a block (up to 100 x 100), and each
/// single column and row bit.
unsigned disagreements(const SwizzleEquation& equation, const test::ReferenceLayout& reference) {
  const unsigned e = reference.log2ElementSize;
  const std::uint32_t columns = std::min(2u << reference.widthBits, 100u) + 3;
  const std::uint32_t rows = std::min(2u << reference.heightBits, 100u) + 3;
  const std::uint32_t blockMask = (std::uint32_t{1} << reference.blockBits) - 1;
  unsigned wrong = 0;
  auto check = [&](std::uint32_t x, std::uint32_t yy) {
    wrong += (blockOffset(equation, (x << e) & 0xFFFF, yy) & blockMask) != reference.offset(x, yy);
  };
  for (std::uint32_t yy = 0; yy < rows; ++yy)
    for (std::uint32_t x = 0; x < columns; ++x) check(x, yy);
  for (unsigned k = 0; k + e < 16; ++k) check(1u << k, 0);
  for (unsigned k = 0; k < 16; ++k) check(0, 1u << k);
  return wrong;
}

// The equations place every element where AMD's pattern data puts it, for
// the documented examples and a spread of modes, element sizes and tile
// configurations of each generation.
TEST(SwizzleEquationGfx10To12, EquationsFollowThePatternData) {
  const LayoutKey rows[] = {
      {11, 26, 2, 0, 0, true},  {11, 26, 2, 1, 0, true},  {11, 26, 2, 2, 0, true},  {11, 26, 2, 2, 1, true},
      {10, 26, 2, 0, 0, true},  {12, 3, 2, 0, 0, true},   {12, 7, 2, 0, 0, true},   {10, 1, 0, 0, 0, false},
      {10, 2, 4, 0, 0, true},   {10, 5, 1, 0, 0, false},  {10, 6, 3, 0, 0, true},   {10, 9, 0, 0, 0, true},
      {10, 10, 4, 0, 0, false}, {10, 21, 1, 3, 0, false}, {10, 22, 2, 2, 0, true},  {10, 24, 3, 1, 2, true},
      {10, 25, 0, 6, 0, false}, {10, 27, 4, 4, 3, true},  {10, 28, 2, 2, 0, true},  {10, 31, 0, 3, 0, true},
      {10, 28, 4, 4, 2, true},  {10, 31, 1, 6, 4, true},  {11, 2, 0, 0, 0, true},   {11, 5, 2, 0, 0, true},
      {11, 6, 1, 0, 0, true},   {11, 9, 4, 0, 0, true},   {11, 10, 3, 0, 0, true},  {11, 17, 2, 0, 0, true},
      {11, 18, 0, 0, 0, true},  {11, 21, 1, 2, 2, true},  {11, 22, 4, 3, 1, true},  {11, 24, 2, 2, 0, true},
      {11, 25, 3, 1, 1, true},  {11, 27, 0, 4, 4, true},  {11, 28, 1, 2, 3, true},  {11, 29, 2, 0, 0, true},
      {11, 30, 4, 2, 0, true},  {11, 31, 3, 5, 0, true},  {11, 8, 2, 0, 0, true},   {11, 4, 0, 0, 0, true},
      {12, 1, 0, 0, 0, true},   {12, 2, 1, 0, 0, true},   {12, 4, 4, 0, 0, true},   {12, 5, 3, 0, 0, true},
      {12, 6, 0, 0, 0, true},   {12, 7, 4, 0, 0, true},
  };
  for (const LayoutKey& row : rows) {
    SCOPED_TRACE(row.name());
    const test::ReferenceLayout reference = row.reference();
    ASSERT_NE(reference.blockBits, 0u);
    const SwizzleEquation equation = row.built();
    EXPECT_EQ(equation.count, reference.blockBits);
    EXPECT_EQ(disagreements(equation, reference), 0u);
  }
}

// Every mode, element size and tile configuration of each generation: the
// builders give an equation exactly where the pattern data has a record,
// and it is the data's, over a block of the reference's shape.
TEST(SwizzleEquationGfx10To12, EveryLayoutOfThePatternData) {
  unsigned layouts = 0;
  for (unsigned gfx : {10u, 11u, 12u})
    for (bool patternSet : {false, true}) {
      if (gfx != 10 && !patternSet) continue;
      for (unsigned mode = 0; mode < 34; ++mode)
        for (unsigned e = 0; e <= 4; ++e)
          for (unsigned tileConfig0 = 0; tileConfig0 < 8; ++tileConfig0)
            for (unsigned tileConfig1 = 0; tileConfig1 < 6; ++tileConfig1) {
              const LayoutKey key{gfx, mode, e, tileConfig0, tileConfig1, patternSet};
              const SwizzleEquation equation = key.built();
              const test::ReferenceLayout reference = mode < 32 ? key.reference() : test::ReferenceLayout{};
              ASSERT_EQ(equation.count, reference.blockBits) << key.name();
              if (reference.blockBits == 0) continue;
              ++layouts;
              std::uint32_t wrong = 0;
              for (unsigned k = 0; k + e < 16; ++k)
                wrong += blockOffset(equation, (1u << (k + e)) & 0xFFFF, 0) != reference.offset(1u << k, 0);
              for (unsigned k = 0; k < 16; ++k)
                wrong += blockOffset(equation, 0, 1u << k) != reference.offset(0, 1u << k);
              ASSERT_EQ(wrong, 0u) << key.name();
              const swizzle::BlockShape shape = swizzle::layoutShape(
                  gfx, static_cast<AmdSwizzleMode>(mode), static_cast<std::uint8_t>(e), tileConfig0, patternSet,
                  equation);
              ASSERT_EQ(shape.s, reference.widthBits) << key.name();
              ASSERT_EQ(shape.t, reference.heightBits) << key.name();
            }
    }
  EXPECT_GT(layouts, 10000u);
}

// The lookup serves the modes of its tables and reaches exactly the rows it
// is meant to: gfx10 row01 rows 0-39, row2 0-402, row3 0-687 and row4 0-130
// (the variable-size modes' rows from 1 on, the second pattern set's only);
// gfx11 0-24, 0-295, 0-366 and 0-123; gfx12 row01 rows 0-4 and 20-24.
TEST(SwizzleEquationGfx10To12, TheLookupsTablesAndRows) {
  struct Reach {
    unsigned rows[4] = {};
    void add(const swizzle::PatternInfo& info) {
      const unsigned indices[4] = {info.row01, info.row2, info.row3, info.row4};
      for (unsigned r = 0; r < 4; ++r) rows[r] = std::max(rows[r], indices[r] + 1);
    }
  };
  Reach gfx10, gfx11;
  std::vector<unsigned> gfx10Modes, gfx11Modes;
  for (unsigned mode = 0; mode < 32; ++mode) {
    if (detail::getPatInfoGfx11(mode, 0)) gfx11Modes.push_back(mode);
    for (std::uint32_t index = 0; const swizzle::PatternInfo* info = detail::getPatInfoGfx11(mode, index); ++index)
      gfx11.add(*info);
    for (bool patternSet : {false, true}) {
      if (patternSet && detail::getPatInfoGfx10(mode, 0, patternSet)) gfx10Modes.push_back(mode);
      EXPECT_EQ(detail::getPatInfoGfx10(mode, patternSet ? 75 : 35, patternSet), nullptr) << "past the table";
      for (std::uint32_t index = 0; const swizzle::PatternInfo* info = detail::getPatInfoGfx10(mode, index, patternSet);
           ++index)
        gfx10.add(*info);
    }
  }
  EXPECT_EQ(gfx10Modes, (std::vector<unsigned>{1, 2, 5, 6, 9, 10, 17, 18, 21, 22, 24, 25, 26, 27, 28, 31}));
  for (unsigned mode : {28, 31}) EXPECT_EQ(detail::getPatInfoGfx10(mode, 0, false), nullptr) << "gfx10.1 " << mode;
  EXPECT_EQ(gfx11Modes, (std::vector<unsigned>{2, 4, 5, 6, 7, 8, 9, 10, 11, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                               26, 27, 28, 29, 30, 31}));
  EXPECT_EQ(std::vector<unsigned>(gfx10.rows, gfx10.rows + 4), (std::vector<unsigned>{40, 403, 688, 131}));
  EXPECT_EQ(std::vector<unsigned>(gfx11.rows, gfx11.rows + 4), (std::vector<unsigned>{25, 296, 367, 124}));
  // The z/r modes of variant 0 or 3 share one table per block size.
  for (unsigned mode : {7, 20, 23, 28, 31}) EXPECT_EQ(detail::getPatInfoGfx11(mode, 9), detail::getPatInfoGfx11(4, 9));
  for (unsigned mode : {11, 16, 19, 24, 27}) EXPECT_EQ(detail::getPatInfoGfx11(mode, 9), detail::getPatInfoGfx11(8, 9));
  EXPECT_NE(detail::getPatInfoGfx11(4, 9), detail::getPatInfoGfx11(8, 9));
  EXPECT_EQ(detail::getPatInfoGfx11(26, 75), nullptr) << "past the table";
  EXPECT_EQ(detail::getPatInfoGfx11(32, 0), nullptr);

  std::vector<unsigned> gfx12Row01;
  for (const auto& mode : swizzle::gfx12::rowTable)
    for (const swizzle::Gfx12Rows& rows : mode) gfx12Row01.push_back(rows.row01);
  std::sort(gfx12Row01.begin(), gfx12Row01.end());
  gfx12Row01.erase(std::unique(gfx12Row01.begin(), gfx12Row01.end()), gfx12Row01.end());
  EXPECT_EQ(gfx12Row01, (std::vector<unsigned>{0, 1, 2, 3, 4, 20, 21, 22, 23, 24}));
  const swizzle::Gfx12Rows mode7[5] = {{20, 9, 9, 9}, {21, 10, 10, 9}, {22, 11, 11, 10}, {23, 12, 12, 11},
                                       {24, 13, 13, 11}};
  for (unsigned e = 0; e <= 4; ++e) {
    const swizzle::Gfx12Rows& rows = swizzle::gfx12::rowTable[6][e];
    EXPECT_EQ(std::vector<unsigned>({rows.row01, rows.row2, rows.row3, rows.row4}),
              std::vector<unsigned>({mode7[e].row01, mode7[e].row2, mode7[e].row3, mode7[e].row4}));
  }
}

// Where the generation has no layout for a mode the tiled copy refuses it
// with code 1; where the layout would put two elements of a 2D surface on
// one place (records that some modes take on gfx11), with code 801. gfx10.3's
// variable-size modes have blocks of 16 KiB per pipe, up to the equation's
// 20 bits, and no layout where the record is one for more pipes.
TEST(SwizzleEquationGfx10To12, WhichLayoutsAreServed) {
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
      {"gfx10 mode 17 (64 KiB S_T, an XOR mode)", 10, 17, 2, 3, 0, false, Availability::available},
      {"gfx10 mode 18 (64 KiB D_T), second pattern set", 10, 18, 1, 2, 2, true, Availability::available},
      {"gfx10.1 mode 28 (variable-size blocks, no table)", 10, 28, 2, 2, 0, false, Availability::none},
      {"gfx10.1 mode 31", 10, 31, 0, 0, 0, false, Availability::none},
      {"gfx10.3 mode 28, 1 pipe: 16 KiB blocks", 10, 28, 2, 0, 0, true, Availability::available},
      {"gfx10.3 mode 31, 8 pipes: 128 KiB blocks", 10, 31, 3, 3, 0, true, Availability::available},
      {"gfx10.3 mode 28, 64 pipes and 16 packers: 1 MiB blocks", 10, 28, 4, 6, 4, true, Availability::available},
      {"gfx10.3 mode 31, 128 pipes: past the equation's 20 bits", 10, 31, 2, 7, 0, true,
       Availability::noneForConfiguration},
      {"gfx10.3 mode 28, 1 pipe and 4 packers: a record of 4 pipes", 10, 28, 1, 0, 2, true,
       Availability::noneForConfiguration},
      {"gfx10.3 mode 31, 16 pipes and 1 packer: a record of 4 pipes", 10, 31, 2, 4, 0, true,
       Availability::notOneToOne},
      {"gfx10 mode 26, first pattern set", 10, 26, 2, 0, 0, false, Availability::available},
      {"gfx10 mode 1, second pattern set", 10, 1, 0, 0, 0, true, Availability::available},
      {"gfx10 first set: no packer term, 64 pipes' record", 10, 26, 2, 6, 2, false, Availability::available},
      {"gfx10 first set, 128 pipes: past its table", 10, 26, 2, 7, 0, false, Availability::noneForConfiguration},
      {"gfx11, 128 pipes and 32 packers: past its table", 11, 26, 2, 7, 5, true,
       Availability::noneForConfiguration},
      {"gfx11 mode 1", 11, 1, 2, 0, 0, true, Availability::none},
      {"gfx11 mode 13", 11, 13, 2, 0, 0, true, Availability::none},
      {"gfx11 mode 26, 8-byte elements", 11, 26, 3, 3, 0, true, Availability::available},
      {"gfx11 mode 24 (a shared table)", 11, 24, 2, 0, 0, true, Availability::available},
      {"gfx11 mode 5 (a 3D table)", 11, 5, 1, 0, 0, true, Availability::available},
      {"gfx11 mode 20, 16-byte elements, tile configuration 2", 11, 20, 4, 2, 0, true, Availability::notOneToOne},
      {"gfx11 mode 25, tile configuration 3/0: a 3D table's slice", 11, 25, 2, 3, 0, true, Availability::available},
      {"gfx11 mode 29, 64 pipes and 16 packers", 11, 29, 1, 6, 4, true, Availability::available},
      {"gfx12 mode 8", 12, 8, 2, 0, 0, true, Availability::none},
      {"gfx12 mode 4, 4-byte elements", 12, 4, 2, 0, 0, true, Availability::available},
      {"gfx12 mode 2, 1-byte elements", 12, 2, 0, 0, 0, true, Availability::available},
      {"before gfx9", 8, 9, 2, 0, 0, false, Availability::none},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto mode = static_cast<AmdSwizzleMode>(row.mode);
    const auto e = static_cast<std::uint8_t>(row.e);
    EXPECT_EQ(swizzle::availability(row.gfx, mode, e, row.tileConfig0, row.tileConfig1, row.patternSet, 0),
              row.expected);
    const std::uint32_t tileConfig[3] = {row.tileConfig0, row.tileConfig1, 0};
    EXPECT_EQ(tiledLayout(row.gfx, row.patternSet, tileConfig, mode, e).count != 0,
              row.expected == Availability::available);
    try {
      requireSwizzleEquation(row.gfx, mode, e, row.tileConfig0, row.tileConfig1, row.patternSet, 0);
      EXPECT_EQ(row.expected, Availability::available) << "refused nothing";
    } catch (const veldo::ErrorCodeException<cudaError>& error) {
      EXPECT_EQ(error.code, row.expected == Availability::none ? cudaErrorInvalidValue : cudaErrorNotSupported);
    }
  }
}

// A refusal names the mode, the element size, the generation and, where the
// device's tile configuration is why, that configuration.
TEST(SwizzleEquationGfx10To12, RefusalsNameTheModeAndTheConfiguration) {
  struct Row {
    const char* name;
    unsigned gfx, mode, e, tileConfig0, tileConfig1;
    cudaError code;
    const char* message;
  };
  const Row rows[] = {
      {"two elements on one place", 11, 20, 4, 2, 0, cudaErrorNotSupported,
       "The layout of swizzle mode 20 for 16-byte elements on gfx11 with tile configuration 2/0/0 does not keep a 2D "
       "surface's elements apart"},
      {"no record for the tile configuration", 11, 26, 2, 7, 5, cudaErrorNotSupported,
       "Swizzle mode 26 has no layout for 4-byte elements on gfx11 with tile configuration 7/5/0"},
      {"no such mode", 10, 4, 0, 0, 0, cudaErrorInvalidValue,
       "Swizzle mode 4 has no layout for 1-byte elements on gfx10"},
      {"a variable-size block past the equation's bits", 10, 28, 3, 7, 0, cudaErrorNotSupported,
       "Swizzle mode 28 has no layout for 8-byte elements on gfx10 with tile configuration 7/0/0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      requireSwizzleEquation(row.gfx, static_cast<AmdSwizzleMode>(row.mode), static_cast<std::uint8_t>(row.e),
                             row.tileConfig0, row.tileConfig1, true, 0);
      ADD_FAILURE() << "refused nothing";
    } catch (const veldo::ErrorCodeException<cudaError>& error) {
      EXPECT_EQ(error.code, row.code);
      EXPECT_STREQ(error.message(), row.message);
    }
  }
}

/// Every layout of gfx10 to gfx12 with its block shape: the modes from 17 on
/// (XOR modes among them) with tile configurations 0 to 3 and 0 to 2, the
/// others with 0.
struct KnownLayout {
  std::string name;
  TiledLayout layout;
  unsigned gfx, mode, e;
};

std::vector<KnownLayout> layoutsAfterGfx9(std::vector<std::string>& notOneToOne) {
  std::vector<KnownLayout> known;
  for (unsigned gfx : {10u, 11u, 12u})
    for (bool patternSet : {false, true})
      for (unsigned mode = 1; mode < 32; ++mode)
        for (unsigned e = 0; e <= 4; ++e)
          for (std::uint32_t config0 = 0; config0 < (gfx < 12 && mode >= 17 ? 4 : 1); ++config0)
            for (std::uint32_t config1 = 0; config1 < (gfx < 12 && mode >= 17 ? 3 : 1); ++config1) {
              if (gfx != 10 && !patternSet) continue;
              const LayoutKey key{gfx, mode, e, config0, config1, patternSet};
              const std::uint32_t tileConfig[3] = {config0, config1, 0};
              const TiledLayout layout = tiledLayout(gfx, patternSet, tileConfig, static_cast<AmdSwizzleMode>(mode),
                                                     static_cast<std::uint8_t>(e));
              if (layout.count != 0)
                known.push_back({key.name(), layout, gfx, mode, e});
              else if (key.built().count != 0)
                notOneToOne.push_back("gfx" + std::to_string(gfx) + " mode " + std::to_string(mode));
            }
  return known;
}

// One slice of a block (2^s elements x 2^t rows of 2^e bytes) lands on
// distinct bytes of the block, with the slice bits of every offset clear; a
// 2D layout fills its block, and a 3D one's slice takes no more than the
// bits left by its slice bits (some of its XOR records fold slice bits into
// others). The only layouts that cannot
// keep a 2D surface's elements apart are those of gfx11's 4 KiB z and r XOR
// modes, which AMD does not have and whose shared record is a 256 KiB one.
TEST(SwizzleEquationGfx10To12, EveryServedEquationIsOneToOneOverASlice) {
  std::vector<std::string> notOneToOne;
  const std::vector<KnownLayout> known = layoutsAfterGfx9(notOneToOne);
  EXPECT_GT(known.size(), 800u);
  std::sort(notOneToOne.begin(), notOneToOne.end());
  notOneToOne.erase(std::unique(notOneToOne.begin(), notOneToOne.end()), notOneToOne.end());
  EXPECT_EQ(notOneToOne, (std::vector<std::string>{"gfx11 mode 20", "gfx11 mode 23"}));
  for (const KnownLayout& entry : known) {
    SCOPED_TRACE(entry.name);
    const SwizzleEquation equation = entry.layout.equation();
    std::uint32_t sliceBits = 0;
    for (unsigned i = entry.e; i < equation.count; ++i)
      if (equation.terms[i] == 0) sliceBits |= 1u << i;
    const unsigned covered =
        entry.layout.s + entry.layout.t + entry.e + static_cast<unsigned>(__builtin_popcount(sliceBits));
    if (swizzle::thickLayout(entry.gfx, static_cast<AmdSwizzleMode>(entry.mode)))
      EXPECT_LE(covered, equation.count);
    else
      EXPECT_EQ(covered, equation.count);
    // The offsets are XORs of their column's and their row's (the equation
    // is linear), and those of whole elements keep the byte bits clear.
    std::vector<std::uint32_t> columns(std::size_t{1} << entry.layout.s), rows(std::size_t{1} << entry.layout.t);
    for (std::uint32_t x = 0; x < columns.size(); ++x) columns[x] = blockOffset(equation, (x << entry.e) & 0xFFFF, 0);
    for (std::uint32_t row = 0; row < rows.size(); ++row) rows[row] = blockOffset(equation, 0, row);
    std::vector<bool> seen(std::size_t{1} << equation.count);
    unsigned repeats = 0, inSlices = 0;
    for (std::uint32_t rowOffset : rows)
      for (std::uint32_t columnOffset : columns) {
        const std::uint32_t offset = rowOffset ^ columnOffset;
        if (seen[offset]) ++repeats;
        if (offset & (sliceBits | ((1u << entry.e) - 1))) ++inSlices;
        seen[offset] = true;
      }
    ASSERT_EQ(repeats, 0u);
    ASSERT_EQ(inSlices, 0u);
  }
}

// A 2D layout's block is AMD's 256-byte micro-block of its element size
// (16 x 16, 16 x 8, 8 x 8, 8 x 4 or 4 x 4 elements) grown by the block's
// bits past 8, the height taking the extra bit of an odd count (gfx10.3's
// variable-size blocks at 2, 8 and 32 pipes); a layout from a table of 3D
// blocks covers the first slice of AMD's 3D block of its size, at every
// tile configuration.
TEST(SwizzleEquationGfx10To12, BlockShapes) {
  const std::uint32_t noConfig[3] = {};
  const std::uint32_t twoPipes[3] = {1, 0, 0};
  const std::uint32_t config2[3] = {2, 0, 0};
  const std::uint32_t eightPipes[3] = {3, 0, 0};
  const std::uint32_t sixteenPipesFourPackers[3] = {4, 2, 0};
  const std::uint32_t thirtyTwoPipesEightPackers[3] = {5, 3, 0};
  struct Row {
    const char* name;
    TiledLayout layout;
    unsigned s, t;
  };
  const Row rows[] = {
      {"gfx11 mode 26, 4-byte elements: 128 x 128", tiledLayout(11, true, noConfig, 26, 2), 7, 7},
      {"gfx10 mode 27, 1-byte elements: 256 x 256", tiledLayout(10, false, config2, 27, 0), 8, 8},
      {"gfx12 mode 3, 4-byte elements: 128 x 128", tiledLayout(12, true, noConfig, 3, 2), 7, 7},
      {"gfx12 mode 2, 4-byte elements: 32 x 32", tiledLayout(12, true, noConfig, 2, 2), 5, 5},
      {"gfx12 mode 5, 4-byte elements: 8 x 16 of 8 slices", tiledLayout(12, true, noConfig, 5, 2), 3, 4},
      {"gfx12 mode 7, 4-byte elements: 32 x 64 of 32 slices", tiledLayout(12, true, noConfig, 7, 2), 5, 6},
      {"gfx11 mode 5 (3D), 1-byte elements: 16 x 16 of 16 slices", tiledLayout(11, true, noConfig, 5, 0), 4, 4},
      {"gfx11 mode 21, 1-byte elements, 8 pipes: 16 x 16 of 16 slices", tiledLayout(11, true, eightPipes, 21, 0), 4,
       4},
      {"gfx11 mode 21, 1-byte elements, 16 pipes and 4 packers", tiledLayout(11, true, sixteenPipesFourPackers, 21, 0),
       4, 4},
      {"gfx11 mode 25, 4-byte elements, 16 pipes and 4 packers: 32 x 32 of 16 slices",
       tiledLayout(11, true, sixteenPipesFourPackers, 25, 2), 5, 5},
      {"gfx11 mode 29, 8-byte elements, 8 pipes: 32 x 32 of 32 slices", tiledLayout(11, true, eightPipes, 29, 3), 5,
       5},
      {"gfx11 mode 17 (3D), 16-byte elements, 8 pipes: 16 x 16 of 16 slices", tiledLayout(11, true, eightPipes, 17, 4),
       4, 4},
      {"gfx11 mode 20 keeps the 2D split, even where it is refused", tiledLayout(11, true, config2, 20, 3), 5, 4},
      {"gfx10.3 mode 28, 4-byte elements, 4 pipes: 64 KiB, 128 x 128", tiledLayout(10, true, config2, 28, 2), 7, 7},
      {"gfx10.3 mode 31, 4-byte elements, 8 pipes: 128 KiB, 128 x 256", tiledLayout(10, true, eightPipes, 31, 2), 7,
       8},
      {"gfx10.3 mode 28, 1-byte elements, 8 pipes: 128 KiB, 256 x 512", tiledLayout(10, true, eightPipes, 28, 0), 8,
       9},
      {"gfx10.3 mode 28, 16-byte elements, 8 pipes: 128 KiB, 64 x 128", tiledLayout(10, true, eightPipes, 28, 4), 6,
       7},
      {"gfx10.3 mode 31, 2-byte elements, 8 pipes: 128 KiB, 256 x 256", tiledLayout(10, true, eightPipes, 31, 1), 8,
       8},
      {"gfx10.3 mode 31, 8-byte elements, 8 pipes: 128 KiB, 128 x 128", tiledLayout(10, true, eightPipes, 31, 3), 7,
       7},
      {"gfx10.3 mode 28, 1-byte elements, 2 pipes: 32 KiB, 128 x 256", tiledLayout(10, true, twoPipes, 28, 0), 7, 8},
      {"gfx10.3 mode 31, 4-byte elements, 2 pipes: 32 KiB, 64 x 128", tiledLayout(10, true, twoPipes, 31, 2), 6, 7},
      {"gfx10.3 mode 31, 16-byte elements, 2 pipes: 32 KiB, 32 x 64", tiledLayout(10, true, twoPipes, 31, 4), 5, 6},
      {"gfx10.3 mode 31, 1-byte elements, 32 pipes and 8 packers: 512 KiB, 512 x 1024",
       tiledLayout(10, true, thirtyTwoPipesEightPackers, 31, 0), 9, 10},
      {"gfx10.3 mode 28, 4-byte elements, 32 pipes and 8 packers: 512 KiB, 256 x 512",
       tiledLayout(10, true, thirtyTwoPipesEightPackers, 28, 2), 8, 9},
      {"gfx10.3 mode 28, 16-byte elements, 32 pipes and 8 packers: 512 KiB, 128 x 256",
       tiledLayout(10, true, thirtyTwoPipesEightPackers, 28, 4), 7, 8},
      {"gfx10.3 mode 28, 1-byte elements, 16 pipes and 4 packers: 256 KiB, 512 x 512",
       tiledLayout(10, true, sixteenPipesFourPackers, 28, 0), 9, 9},
      {"gfx10.3 mode 31, 16-byte elements, 64 pipes and 16 packers: 1 MiB, 256 x 256",
       tiledLayout(10, true, {6, 4, 0}, 31, 4), 8, 8},
      {"gfx9 mode 21 folds bits above its block, 2-byte elements", tiledLayout(9, false, {2, 1, 2}, 21, 1), 6, 5},
      {"no layout: still the block's split", tiledLayout(11, true, noConfig, 3, 0), 4, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.layout.s, row.s);
    EXPECT_EQ(row.layout.t, row.t);
  }
  EXPECT_NE(tiledLayout(11, true, eightPipes, 21, 0).count, 0) << "mode 21 is served at 8 pipes";
  EXPECT_EQ(tiledLayout(11, true, config2, 20, 3).count, 0) << "mode 20 is not";
  EXPECT_EQ(tiledLayout(10, true, sixteenPipesFourPackers, 28, 0).count, 18) << "a variable-size block";
}

// gfx11 keeps the records of modes 17 and 18 by the tile configuration, as
// AMD's XOR modes do: the 8-pipe layout differs from the 1-pipe one.
TEST(SwizzleEquationGfx10To12, Gfx11Modes17And18FollowTheTileConfiguration) {
  for (unsigned mode : {17u, 18u}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    const SwizzleEquation onePipe = buildSwizzleEquation(11, mode, 2, 0, 0, true, 0);
    const SwizzleEquation eightPipes = buildSwizzleEquation(11, mode, 2, 3, 0, true, 0);
    EXPECT_NE(terms(onePipe), terms(eightPipes));
    EXPECT_EQ(disagreements(eightPipes, test::referenceLayout(11, mode, 2, 3, 0, true)), 0u);
  }
}

// The GPUs' own engines lay out only the modes the GPUs have: of the
// layouts the builders serve, those AMD's layouts (the test's reference)
// have from the mode's own table. gfx9's variable-size modes are the
// builders' alone (the reference has no layout for them), and so are gfx11's
// z and r modes that take the shared z/r table (borrowed in the reference);
// gfx11's standard modes have their own 3D tables.
TEST(SwizzleModesOfTheGpus, TheGpuHasTheModesOfAmdsLayouts) {
  struct Generation {
    unsigned gfx;
    bool patternSet;
  };
  unsigned buildersAlone = 0;
  for (const Generation& generation : {Generation{9, false}, Generation{10, false}, Generation{10, true},
                                       Generation{11, true}, Generation{12, true}})
    for (unsigned mode = 1; mode < 32; ++mode)
      for (unsigned e = 0; e <= 4; ++e) {
        const LayoutKey key{generation.gfx, mode, e, 2, 0, generation.patternSet};
        const auto served = swizzle::availability(generation.gfx, static_cast<AmdSwizzleMode>(mode),
                                                  static_cast<std::uint8_t>(e), 2, 0, generation.patternSet, 0);
        if (served != swizzle::Availability::available) continue;
        const test::ReferenceLayout reference = key.reference();
        const bool amds = reference.exists() && !reference.borrowed;
        buildersAlone += !amds;
        EXPECT_EQ(swizzle::gpuHasMode(generation.gfx, static_cast<AmdSwizzleMode>(mode)), amds) << key.name();
      }
  // gfx9's modes 12 to 14 and 28 to 30 at every element size, 15 and 31 but
  // at 16 bytes; gfx11's modes 4, 7, 8, 11, 16 and 19 at every element size,
  // 20 and 23 at up to 4 bytes.
  EXPECT_EQ(buildersAlone, 38u + 36u);
}

} // namespace
} // namespace quorvane
