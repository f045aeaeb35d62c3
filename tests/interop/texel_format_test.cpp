// Channel format descriptors: the exported constructors, the rules that
// accept a descriptor for texturing (one row per refusal text) and what an
// accepted one reduces to, and the image formats of each generation.
#include <cuda_runtime_api.h>
#include <channel_descriptor.h>

#include <string>

#include <gtest/gtest.h>

#include "foundation/api_error.h"
#include "interop/texel_format.h"

namespace quorvane {
namespace {

// cudaChannelFormatDesc has no equality operator, so the five fields are compared one by one and
// all five must match.
bool sameDesc(const cudaChannelFormatDesc& a, const cudaChannelFormatDesc& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w && a.f == b.f;
}

struct ConstructorCase {
  const char* name;
  cudaChannelFormatDesc made;
  cudaChannelFormatDesc expected;
};

// Short names for the three kinds used in the tables below.
constexpr auto S = cudaChannelFormatKindSigned;
constexpr auto U = cudaChannelFormatKindUnsigned;
constexpr auto F = cudaChannelFormatKindFloat;

TEST(ChannelDescriptors, ConstructorsGiveThePublishedDescriptors) {
  // Each vector type gets its component size in as many fields as it has components and 0 in the
  // rest, and the half constructors give the float kind at 16 bits. The last two rows show the
  // five-value constructor storing its arguments as given, even a negative size and a kind outside
  // the enumeration, so checking is left to judgeChannelFormat.
  const ConstructorCase cases[] = {
      {"char", cudaCreateChannelDesc<char>(), {8, 0, 0, 0, S}},
      {"signed char", cudaCreateChannelDesc<signed char>(), {8, 0, 0, 0, S}},
      {"char1", cudaCreateChannelDesc<char1>(), {8, 0, 0, 0, S}},
      {"unsigned char", cudaCreateChannelDesc<unsigned char>(), {8, 0, 0, 0, U}},
      {"uchar1", cudaCreateChannelDesc<uchar1>(), {8, 0, 0, 0, U}},
      {"char2", cudaCreateChannelDesc<char2>(), {8, 8, 0, 0, S}},
      {"uchar2", cudaCreateChannelDesc<uchar2>(), {8, 8, 0, 0, U}},
      {"char4", cudaCreateChannelDesc<char4>(), {8, 8, 8, 8, S}},
      {"uchar4", cudaCreateChannelDesc<uchar4>(), {8, 8, 8, 8, U}},
      {"short", cudaCreateChannelDesc<short>(), {16, 0, 0, 0, S}},
      {"short1", cudaCreateChannelDesc<short1>(), {16, 0, 0, 0, S}},
      {"unsigned short", cudaCreateChannelDesc<unsigned short>(), {16, 0, 0, 0, U}},
      {"ushort1", cudaCreateChannelDesc<ushort1>(), {16, 0, 0, 0, U}},
      {"short2", cudaCreateChannelDesc<short2>(), {16, 16, 0, 0, S}},
      {"ushort2", cudaCreateChannelDesc<ushort2>(), {16, 16, 0, 0, U}},
      {"short4", cudaCreateChannelDesc<short4>(), {16, 16, 16, 16, S}},
      {"ushort4", cudaCreateChannelDesc<ushort4>(), {16, 16, 16, 16, U}},
      {"int", cudaCreateChannelDesc<int>(), {32, 0, 0, 0, S}},
      {"int1", cudaCreateChannelDesc<int1>(), {32, 0, 0, 0, S}},
      {"unsigned int", cudaCreateChannelDesc<unsigned int>(), {32, 0, 0, 0, U}},
      {"uint1", cudaCreateChannelDesc<uint1>(), {32, 0, 0, 0, U}},
      {"int2", cudaCreateChannelDesc<int2>(), {32, 32, 0, 0, S}},
      {"uint2", cudaCreateChannelDesc<uint2>(), {32, 32, 0, 0, U}},
      {"int4", cudaCreateChannelDesc<int4>(), {32, 32, 32, 32, S}},
      {"uint4", cudaCreateChannelDesc<uint4>(), {32, 32, 32, 32, U}},
      {"float", cudaCreateChannelDesc<float>(), {32, 0, 0, 0, F}},
      {"float1", cudaCreateChannelDesc<float1>(), {32, 0, 0, 0, F}},
      {"float2", cudaCreateChannelDesc<float2>(), {32, 32, 0, 0, F}},
      {"float4", cudaCreateChannelDesc<float4>(), {32, 32, 32, 32, F}},
      {"Half", cudaCreateChannelDescHalf(), {16, 0, 0, 0, F}},
      {"Half1", cudaCreateChannelDescHalf1(), {16, 0, 0, 0, F}},
      {"Half2", cudaCreateChannelDescHalf2(), {16, 16, 0, 0, F}},
      {"Half4", cudaCreateChannelDescHalf4(), {16, 16, 16, 16, F}},
      {"five values unchanged", cudaCreateChannelDesc(8, 8, 8, 0, U), {8, 8, 8, 0, U}},
      {"unknown kind unchanged", cudaCreateChannelDesc(-3, 5, 0, 7, cudaChannelFormatKind(40)),
       {-3, 5, 0, 7, cudaChannelFormatKind(40)}},
  };
  // The row name tags each failure so the failing constructor can be found.
  for (const ConstructorCase& row : cases) EXPECT_TRUE(sameDesc(row.made, row.expected)) << row.name;
}

struct RuleCase {
  const char* name;
  cudaChannelFormatDesc desc;
  // The exact message, compared in full with EXPECT_STREQ rather than as a substring.
  const char* text;
};

// Each row breaks one rule and keeps the rest, so the table also fixes the order of the checks.
// KindNoneBeforeSizes carries x = -1 yet expects the kind message, so the kind is judged before
// any size. TwelveBits is a float yet gets the general size text, so the check for 8, 16 or 32
// comes before the float rule. Kinds 7 and 32 are both outside the named kinds but give different
// texts.
const RuleCase ruleCases[] = {
    {"KindNotYet", {32, 0, 0, 0, cudaChannelFormatKind(7)}, "channel format kind not yet implemented"},
    {"KindNoneBeforeSizes", {-1, 0, 0, 0, cudaChannelFormatKindNone},
     "channel format description f is cudaChannelFormatKindNone"},
    {"KindUnknown", {8, 0, 0, 0, cudaChannelFormatKind(32)}, "channel format description f is unknown"},
    {"NegativeX", {-8, 0, 0, 0, U}, "channel format description x < 0"},
    {"NegativeY", {8, -8, 0, 0, U}, "channel format description y < 0"},
    {"NegativeZ", {8, 8, -8, 0, U}, "channel format description z < 0"},
    {"NegativeW", {8, 8, 8, -8, U}, "channel format description w < 0"},
    {"TwelveBits", {12, 0, 0, 0, F}, "channel format description x is not 8, 16, or 32"},
    {"EightBitFloat", {8, 0, 0, 0, F}, "channel format description x is not 16 or 32 for floating point type"},
    {"ZWithoutY", {8, 0, 8, 0, U}, "channel format description z != 0 but y == 0"},
    {"WWithoutZ", {8, 8, 0, 8, U}, "channel format description w != 0 but z == 0"},
    {"YOtherSize", {8, 16, 0, 0, U}, "channel format description y != 0 and y != x"},
    {"ZOtherSize", {8, 8, 16, 0, U}, "channel format description z != 0 and z != x"},
    {"WOtherSize", {8, 8, 8, 16, U}, "channel format description w != 0 and w != x"},
};

class ChannelFormatRules : public ::testing::TestWithParam<RuleCase> {};

// A refusal must be an ApiError carrying cudaErrorInvalidValue and exactly the row's text.
// Returning normally fails the case, and any other exception escapes to gtest as an error.
TEST_P(ChannelFormatRules, RefuseWithTheirText) {
  try {
    judgeChannelFormat(GetParam().desc);
    FAIL() << "accepted";
  } catch (const ApiError& error) {
    EXPECT_EQ(error.code, cudaErrorInvalidValue);
    EXPECT_STREQ(error.message(), GetParam().text);
  }
}

INSTANTIATE_TEST_SUITE_P(Textures, ChannelFormatRules, ::testing::ValuesIn(ruleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An accepted descriptor reduces to a texel class, taken from its kind and x, and a channel count
// equal to the number of nonzero sizes. For example, {16, 16, 16, 0, U} gives Unsigned16 with 3
// channels, and the float kind at 16 bits is the Half class.
TEST(ChannelFormats, AcceptedDescriptorsReduceToClassAndChannels) {
  struct Row {
    cudaChannelFormatDesc desc;
    TexelClass texelClass;
    std::uint32_t channels;
  };
  const Row rows[] = {
      {{8, 0, 0, 0, U}, TexelClass::Unsigned8, 1},   {{8, 8, 0, 0, S}, TexelClass::Signed8, 2},
      {{16, 16, 16, 0, U}, TexelClass::Unsigned16, 3}, {{16, 16, 16, 16, S}, TexelClass::Signed16, 4},
      {{32, 0, 0, 0, U}, TexelClass::Unsigned32, 1},  {{32, 32, 32, 0, S}, TexelClass::Signed32, 3},
      {{16, 16, 0, 0, F}, TexelClass::Half, 2},       {{32, 32, 32, 32, F}, TexelClass::Float, 4},
  };
  for (const Row& row : rows) {
    const TexelLayout layout = judgeChannelFormat(row.desc);
    // x and f are streamed to tell rows apart, since a row has no name.
    EXPECT_EQ(layout.texelClass, row.texelClass) << row.desc.x << "/" << row.desc.f;
    EXPECT_EQ(layout.channels, row.channels) << row.desc.x << "/" << row.desc.f;
  }
}

TEST(ChannelFormats, ImageFormatsOfEachGeneration) {
  // Generation 9: DATA_FORMAT 8_8_8_8, 16, 32_32_32 and none for three
  // 8-bit channels; NUM_FORMAT unorm, snorm, uint, sint, float.
  EXPECT_EQ(gfx9DataFormat(TexelClass::Unsigned8, 4), 10u);
  // Half with one channel is the 16 data format, 2.
  EXPECT_EQ(gfx9DataFormat(TexelClass::Half, 1), 2u);
  EXPECT_EQ(gfx9DataFormat(TexelClass::Float, 3), 13u);
  // Three 8-bit channels have no data format and give 0, the value the later generations also use
  // for formats they lack.
  EXPECT_EQ(gfx9DataFormat(TexelClass::Signed8, 3), 0u);
  // The second argument picks the normalized formats for the integer classes. true gives unorm (0)
  // for Unsigned16 and snorm (1) for Signed8, while false gives uint (4) and sint (5). Float gives
  // float (7) even with true.
  EXPECT_EQ(gfx9NumFormat(TexelClass::Unsigned16, true), 0u);
  EXPECT_EQ(gfx9NumFormat(TexelClass::Signed8, true), 1u);
  EXPECT_EQ(gfx9NumFormat(TexelClass::Unsigned32, false), 4u);
  EXPECT_EQ(gfx9NumFormat(TexelClass::Signed16, false), 5u);
  EXPECT_EQ(gfx9NumFormat(TexelClass::Float, true), 7u);
  // FORMAT: 8_UNORM, 8_UINT, 16_FLOAT, 32_32_32_32_FLOAT, 16_16_16_16_SNORM.
  EXPECT_EQ(gfx10ImageFormat(TexelClass::Unsigned8, 1, true), 1u);
  EXPECT_EQ(gfx10ImageFormat(TexelClass::Unsigned8, 1, false), 5u);
  EXPECT_EQ(gfx10ImageFormat(TexelClass::Half, 1, false), 13u);
  EXPECT_EQ(gfx10ImageFormat(TexelClass::Float, 4, false), 77u);
  EXPECT_EQ(gfx10ImageFormat(TexelClass::Signed16, 4, true), 66u);
  // gfx11 numbers the same formats differently: 32_32_32_32_FLOAT is 77 on gfx10 but 63 here, and
  // 16_16_16_16_SNORM is 66 there but 52 here.
  EXPECT_EQ(gfx11ImageFormat(TexelClass::Float, 4, false), 63u);
  EXPECT_EQ(gfx11ImageFormat(TexelClass::Signed16, 4, true), 52u);
  EXPECT_EQ(gfx11ImageFormat(TexelClass::Signed32, 3, false), 59u);
  // Formats the hardware has none for.
  EXPECT_EQ(gfx10ImageFormat(TexelClass::Unsigned8, 3, false), 0u);
  EXPECT_EQ(gfx11ImageFormat(TexelClass::Half, 3, false), 0u);
  EXPECT_EQ(gfx11ImageFormat(TexelClass::Unsigned32, 1, true), 0u);
}

} // namespace
} // namespace quorvane
