// The rules a memset follows before any work exists: its pattern, its
// reduced shape, its refusals, the dword split for SDMA engines that fill
// whole dwords only, and the host fill, checked against a plain reference.
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/api_error.h"
#include "engine/fill_shape.h"
#include "fill_reference.h"

namespace quorvane {
namespace {

// The largest 64-bit value; as a width, alone or halved, it pushes the fill's byte count or end
// address past 64 bits: noWrap / 2 elements of 4 bytes is about 2^65 bytes.
constexpr std::uint64_t noWrap = std::numeric_limits<std::uint64_t>::max();

// Takes the address as an integer, so tests that only reduce, split or capture can pass addresses
// such as 0x1000 that they never dereference.
cudaMemsetParams params(std::uint64_t dst, std::uint64_t pitch, std::uint32_t value, std::uint32_t elementSize,
                        std::uint64_t width, std::uint64_t height) {
  return {reinterpret_cast<void*>(dst), pitch, value, elementSize, width, height};
}

// The value is cut to elementSize bytes, and when those bytes are all equal the pattern narrows to
// one byte; pattern repeats the kept bytes across 32 bits. So 0x4141 with elementSize 2 gives
// width 1 and 0x41414141, while 0x00004141 with elementSize 4 stays width 4 because its bytes
// differ.
TEST(FillPattern, RepeatsTheNarrowestWidthThatKeepsTheValue) {
  struct Row {
    const char* name;
    std::uint32_t value, elementSize, width, pattern;
  } rows[] = {
      {"byte", 0xAB, 1, 1, 0xABABABAB},
      {"byte drops the higher bits", 0x1AB, 1, 1, 0xABABABAB},
      {"half of equal bytes is a byte fill", 0x4141, 2, 1, 0x41414141},
      {"half", 0x1234, 2, 2, 0x12341234},
      {"half drops the higher bits", 0xFFFF1234, 2, 2, 0x12341234},
      {"word of equal bytes is a byte fill", 0x5A5A5A5A, 4, 1, 0x5A5A5A5A},
      {"word", 0x12345678, 4, 4, 0x12345678},
      {"word with equal low half", 0x00004141, 4, 4, 0x00004141},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FillShape shape = reduceFill(params(0x1000, 0, row.value, row.elementSize, 8, 1), 1, 0);
    EXPECT_EQ(shape.patternWidth, row.width);
    EXPECT_EQ(shape.pattern, row.pattern);
  }
}

// Slices fold into rows when the next slice starts right after the last row: 4 rows of pitch 128
// span 512, so depth 3 at slicePitch 512 becomes 12 rows in 1 slice. A one-row slice is already a
// row, so its slicePitch of 1000 becomes the pitch. Folded shapes report slicePitch 0, and depth 0
// keeps the rows but gives no slices.
TEST(FillReduction, FoldsSlicesIntoRowsWhereTheMemoryAllows) {
  struct Row {
    const char* name;
    std::uint64_t pitch, width, height, depth, slicePitch;
    std::uint64_t rows, slices, reducedPitch, reducedSlicePitch;
  } rows[] = {
      {"one row", 0, 100, 1, 1, 0, 1, 1, 0, 0},
      {"rows", 128, 100, 4, 1, 0, 4, 1, 128, 0},
      {"no slices is empty", 128, 100, 4, 0, 0, 4, 0, 128, 0},
      {"contiguous slices are rows", 128, 100, 4, 3, 512, 12, 1, 128, 0},
      {"single-row slices are rows", 128, 100, 1, 3, 1000, 3, 1, 1000, 0},
      {"separate slices stay", 128, 100, 4, 3, 1000, 4, 3, 128, 1000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FillShape shape = reduceFill(params(0x1000, row.pitch, 1, 1, row.width, row.height), row.depth, row.slicePitch);
    EXPECT_EQ(shape.rows, row.rows);
    EXPECT_EQ(shape.slices, row.slices);
    EXPECT_EQ(shape.pitch, row.reducedPitch);
    EXPECT_EQ(shape.slicePitch, row.reducedSlicePitch);
  }
}

// Pitch 2^40 times 2^30 rows, or slicePitch 2^30 times depth 2^40, is 2^70 bytes. In the last row,
// slicePitch 64 << 40 equals pitch 64 times height 2^40, so the slices fold and the row count 2^40
// × 2^30 is what overflows. With elementSize 4, width 20 is 80 bytes, which exceeds pitch 64.
TEST(FillReduction, RefusesBadArgumentsAndWrappingExtentsWithCodeOne) {
  struct Row {
    const char* name;
    cudaMemsetParams params;
    std::uint64_t depth, slicePitch;
    const char* message;
  } rows[] = {
      {"null destination", params(0, 0, 1, 1, 16, 1), 1, 0, "`p.dst` is null"},
      {"element size 3", params(0x1000, 0, 1, 3, 16, 1), 1, 0, "elementSize 3 is not 1, 2 or 4"},
      {"pitch below width", params(0x1000, 64, 1, 1, 100, 2), 1, 0, "pitch < width"},
      {"pitch below width in elements", params(0x1000, 64, 1, 4, 20, 2), 1, 0, "pitch < width"},
      {"width in bytes wraps", params(0x1000, 0, 1, 4, noWrap / 2, 1), 1, 0, "elementSize × width wraps"},
      {"row beyond the address space", params(0x1000, 0, 1, 1, noWrap, 1), 1, 0,
       "fill extends past the end of the address space"},
      {"rows wrap", params(0x1000, 1ull << 40, 1, 1, 16, 1ull << 30), 1, 0,
       "fill extends past the end of the address space"},
      {"slices wrap", params(0x1000, 64, 1, 1, 16, 2), 1ull << 40, 1ull << 30,
       "fill extends past the end of the address space"},
      {"rows times depth wraps", params(0x1000, 64, 1, 1, 16, 1ull << 40), 1ull << 30, 64ull << 40,
       "rows × depth wraps"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      reduceFill(row.params, row.depth, row.slicePitch);
      // This runs only when the call returned instead of throwing, and the loop goes on to the
      // remaining rows.
      ADD_FAILURE() << "accepted";
    } catch (const ApiError& error) {
      EXPECT_EQ(error.code, cudaErrorInvalidValue);
      EXPECT_EQ(std::string(error.message()), row.message);
    }
  }
  // With one row the pitch is not consulted.
  EXPECT_NO_THROW(reduceFill(params(0x1000, 64, 1, 1, 100, 1), 1, 0));
}

// Start takes all four alignments from 0x1000, and size runs from 0 to 23. covered.at throws for a
// piece outside the range, including one before start, whose unsigned offset wraps to a huge
// index.
TEST(DwordFillSplit, KeepsEveryByteInExactlyOnePiece) {
  for (std::uint64_t start = 0x1000; start < 0x1004; ++start)
    for (std::uint64_t size = 0; size < 24; ++size) {
      SCOPED_TRACE(testing::Message() << "start " << start << " size " << size);
      const DwordFillSplit split = splitDwordFill(start, size);
      EXPECT_EQ(split.body % 4, 0u);
      EXPECT_EQ(split.bodyBytes % 4, 0u);
      std::vector<int> covered(size, 0);
      for (auto [at, bytes] : {std::pair{split.head, split.headBytes}, std::pair{split.body, split.bodyBytes},
                               std::pair{split.tail, split.tailBytes}})
        for (std::uint64_t i = 0; i < bytes; ++i) ++covered.at(at + i - start);
      for (std::uint64_t i = 0; i < size; ++i) EXPECT_EQ(covered[i], 1) << "byte " << i;
      // The head is bounded only when a body exists; without one, its length is left open.
      if (split.bodyBytes) {
        EXPECT_LT(split.headBytes, 4u);
      }
      EXPECT_LT(split.tailBytes, 4u);
    }
}

// 6 shapes × 3 sizes × 3 values × 4 offsets give 216 fills into a buffer of 0xEE, so any stray
// write differs from the reference. The largest extent ends at 3 + 3 × 192 + 2 × 64 + 28 = 735
// bytes, which fits in 1024. Pitch 64 × 3 rows equals slicePitch 192, so that shape folds; 48 × 3
// is not 200, so the next one stays separate.
TEST(HostFill, MatchesTheReferenceForEveryWidthOffsetAndShape) {
  struct Shape {
    const char* name;
    std::uint64_t pitch, width, height, depth, slicePitch;
  } shapes[] = {
      {"1 element", 0, 1, 1, 1, 0},       {"short row", 0, 3, 1, 1, 0},        {"row", 0, 37, 1, 1, 0},
      {"rows", 96, 13, 5, 1, 0},           {"contiguous slices", 64, 7, 3, 4, 192},
      {"separate slices", 48, 9, 3, 3, 200},
  };
  for (const Shape& s : shapes)
    for (std::uint32_t elementSize : {1u, 2u, 4u})
      for (std::uint32_t value : {0x000000ABu, 0x12345678u, 0x5A5A5A5Au})
        for (std::uint64_t offset : {0u, 1u, 2u, 3u}) {
          SCOPED_TRACE(testing::Message() << s.name << " element " << elementSize << " value " << std::hex << value
                                          << " offset " << offset);
          std::vector<std::uint8_t> buffer(1024, 0xEE);
          const cudaMemsetParams p = params(reinterpret_cast<std::uint64_t>(buffer.data()) + offset, s.pitch, value,
                                            elementSize, s.width, s.height);
          fillOnHost(reduceFill(p, s.depth, s.slicePitch));
          const test::FillCase fill{offset, elementSize, value, s.width, s.height, s.pitch, s.depth, s.slicePitch};
          EXPECT_EQ(buffer, test::referenceFill(buffer.size(), fill, 0xEE));
        }
}

// At slicePitch 1000 the slices stay three records whose dst advances 1000 bytes each. At 512,
// which is 4 rows × pitch 128, they fold into one record of 12 rows. Depth 0 yields no records.
TEST(CapturedFills, KeepEverySliceOfAThreeDimensionalFill) {
  const cudaMemsetParams p = params(0x10000, 128, 7, 2, 16, 4);
  auto separate = capturedFills(p, reduceFill(p, 3, 1000));
  ASSERT_EQ(separate.size(), 3u);
  for (std::size_t z = 0; z < separate.size(); ++z) {
    EXPECT_EQ(reinterpret_cast<std::uint64_t>(separate[z].dst), 0x10000 + 1000 * z);
    EXPECT_EQ(separate[z].height, 4u);
    EXPECT_EQ(separate[z].pitch, 128u);
    EXPECT_EQ(separate[z].width, 16u);
    EXPECT_EQ(separate[z].elementSize, 2u);
    EXPECT_EQ(separate[z].value, 7u);
  }
  auto folded = capturedFills(p, reduceFill(p, 3, 512));
  ASSERT_EQ(folded.size(), 1u);
  EXPECT_EQ(folded[0].height, 12u);
  EXPECT_TRUE(capturedFills(p, reduceFill(p, 0, 0)).empty());
}

} // namespace
} // namespace quorvane
