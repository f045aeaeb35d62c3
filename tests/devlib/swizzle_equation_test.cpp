// gfx9 swizzle equations: the documented examples, and that every equation
// maps a whole block one to one onto its bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "swizzle_equation.h"

namespace quorvane {
namespace {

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

} // namespace
} // namespace quorvane
