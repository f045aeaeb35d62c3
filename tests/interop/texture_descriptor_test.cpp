// The hardware descriptors of validated textures, word by word for each
// generation (9, 10, 11, 12), and the border colours in the texel's format.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "interop/texture_descriptor_block.h"
#include "texture_fixtures.h"

namespace quorvane::test {
namespace {

// Words 6 and 7 of every image descriptor built with this address are the same two constants in
// all golden rows and generations. Word 7 equals blockAddress >> 16, 0x7F000001, and word 6
// carries bits 8 to 15 of the address, 0x23, in its top byte, so changing the address means
// changing both constants.
constexpr std::uint64_t blockAddress = 0x7F0000012300;
constexpr std::uint32_t blockWord6 = 0x23000000, blockWord7 = 0x7F000001;
// One ISA per generation, in the order of GoldenCase::words, so words[g] is checked against
// generations[g].
const char* const generations[] = {"gfx90a", "gfx1030", "gfx1100", "gfx1201"};

// The expected 8 image words and 4 sampler words of one generation.
struct Words {
  std::uint32_t image[8];
  std::uint32_t sampler[4];
};

struct GoldenCase {
  const char* name;
  // Called once per generation, because validation depends on the ISA.
  ValidatedTexture (*make)(const char* isa);
  /// By generation 9, 10, 11, 12.
  Words words[4];
};

// Image word 0 holds the base address shifted right by 8 in every golden row: 0x123456789A00 gives
// 0x3456789A here, and 0x200 gives 2 below. The pitch, 128 texels of 16 bytes or 2048 bytes, is
// wider than the 100-texel rows.
ValidatedTexture pitchedFloat4(const char* isa) {
  cudaTextureDesc texture = textureDesc();
  return validated(isa, resolved(pitchResource(0x123456789A00, {32, 32, 32, 32, cudaChannelFormatKindFloat}, 100, 10,
                                               128 * 16)),
                   texture);
}

ValidatedTexture linearBytesWhiteBorder(const char* isa) {
  // 1000 one-byte texels with every address mode set to border and normalized coordinates. The low
  // nine bits of golden sampler word 0, 0x1B6, hold border mode 6 three times, as the clamp test
  // below expects.
  cudaTextureDesc texture{};
  for (auto& mode : texture.addressMode) mode = cudaAddressModeBorder;
  texture.normalizedCoords = 1;
  // Read as an integer, white is 1.
  for (float& c : texture.borderColor) c = 1.0f;
  return validated(isa, resolved(linearResource(0x200, {8, 0, 0, 0, cudaChannelFormatKindUnsigned}, 1000)), texture);
}

/// Wrapping unnormalized coordinates: the sampler clamps them.
ValidatedTexture layeredViewLinear(const char* isa) {
  // A zeroed cudaTextureDesc gives wrap address modes and unnormalized coordinates. The golden
  // sampler word 0 has 0x092, clamp (2) in all three fields, in its low bits, with bit 15 set for
  // unnormalized coordinates.
  cudaTextureDesc texture{};
  texture.filterMode = cudaFilterModeLinear;
  cudaResourceViewDesc view{};
  view.format = cudaResViewFormatSignedShort2;
  view.width = 64;
  view.height = 32;
  // The view keeps layers 2 to 5 of the 8-layer array at the array's full 64 by 32 size, read as
  // two signed 16-bit channels, the same shape as the array's own format.
  view.firstLayer = 2;
  view.lastLayer = 5;
  return validated(isa,
                   arrayTexture(0x10000, {16, 16, 0, 0, cudaChannelFormatKindSigned}, 64, 32, 8, 256, cudaArrayLayered),
                   texture, &view);
}

ValidatedTexture mipmappedHalfClamped(const char* isa) {
  cudaTextureDesc texture{};
  texture.normalizedCoords = 1;
  texture.mipmapFilterMode = cudaFilterModeLinear;
  // The golden rows show these clamps and the bias encoded differently by generation: sampler word
  // 2 is 0x08003000 on gfx9 and 0x08002C00 on the later generations, and word 1 changes only on
  // gfx12.
  texture.minMipmapLevelClamp = 1.5f;
  texture.maxMipmapLevelClamp = 100.0f;
  texture.mipmapLevelBias = -20.0f;
  return validated(isa, arrayTexture(0x20000, {16, 0, 0, 0, cudaChannelFormatKindFloat}, 32, 16, 0, 64, 0, 5),
                   texture);
}

// clang-format off
const GoldenCase goldenCases[] = {
    {"PitchedFloat4", &pitchedFloat4, {
        {{0x3456789A, 0x5CE00012, 0x00024063, 0x90000FAC, 0x000FE000, 0, blockWord6, blockWord7},
         {0x80008092, 0, 0, 0}},
        {{0x3456789A, 0xC4D00012, 0x80024018, 0x90000FAC, 0x0000007F, 0, blockWord6, blockWord7},
         {0x80008092, 0, 0, 0}},
        {{0x3456789A, 0xC3F00012, 0x00024018, 0x90000FAC, 0x0000007F, 0, blockWord6, blockWord7},
         {0x80008092, 0, 0, 0}},
        {{0x3456789A, 0xC07E0012, 0x00024018, 0x90000FAC, 0x0000007F, 0, blockWord6, blockWord7},
         {0x80008092, 0, 0, 0}}}},
    {"LinearBytesWhiteBorder", &linearBytesWhiteBorder, {
        {{0x00000002, 0x50100000, 0x000003E7, 0x80000004, 0x007CE000, 0, blockWord6, blockWord7},
         {0x800001B6, 0, 0, 0x80000000}},
        {{0x00000002, 0xC0500000, 0x800000F9, 0x80000004, 0, 0, blockWord6, blockWord7},
         {0x800001B6, 0, 0, 0x80000000}},
        {{0x00000002, 0xC0500000, 0x000000F9, 0x80000004, 0, 0, blockWord6, blockWord7},
         {0x800001B6, 0, 0, 0x80000000}},
        {{0x00000002, 0xC00A0000, 0x000000F9, 0x80000004, 0, 0, blockWord6, blockWord7},
         {0x800001B6, 0, 0, 0x80000000}}}},
    {"LayeredViewLinear", &layeredViewLinear, {
        {{0x00000100, 0x54500000, 0x0007C03F, 0xD000002C, 0x0007E005, 2, blockWord6, blockWord7},
         {0x80008092, 0, 0x01500000, 0}},
        {{0x00000100, 0xC1C00000, 0x8007C00F, 0xD000002C, 0x00020005, 0, blockWord6, blockWord7},
         {0x80008092, 0, 0x01500000, 0}},
        {{0x00000100, 0xC1C00000, 0x0007C00F, 0xD000002C, 0x00020005, 0, blockWord6, blockWord7},
         {0x80008092, 0, 0x01500000, 0}},
        {{0x00000100, 0xC0380000, 0x0007C00F, 0xD000002C, 0x00020005, 0, blockWord6, blockWord7},
         {0x80008092, 0, 0x01500000, 0}}}},
    {"MipmappedHalfClamped", &mipmappedHalfClamped, {
        {{0x00000200, 0x5C200000, 0x0003C01F, 0x90040004, 0x0003E000, 0x40000000, blockWord6, blockWord7},
         {0x80000000, 0x00FFF180, 0x08003000, 0}},
        {{0x00000200, 0xC0D00000, 0x8003C007, 0x90040004, 0, 0x00000040, blockWord6, blockWord7},
         {0x80000000, 0x00FFF180, 0x08002C00, 0}},
        {{0x00000200, 0xC0D40000, 0x0003C007, 0x90040004, 0, 0, blockWord6, blockWord7},
         {0x80000000, 0x00FFF180, 0x08002C00, 0}},
        {{0x00000200, 0xC01A4000, 0x0003C007, 0x90020004, 0, 0, blockWord6, blockWord7},
         {0x80000000, 0x03FFE180, 0x08002C00, 0}}}},
};
// clang-format on

class GoldenDescriptors : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenDescriptors, WordsOfEachGeneration) {
  // For each generation the texture is rebuilt and both descriptors are written into zeroed arrays
  // with blockAddress. A mismatch reports the generation, the word index and the actual word in
  // hex.
  for (int g = 0; g < 4; ++g) {
    const ValidatedTexture t = GetParam().make(generations[g]);
    std::uint32_t image[8] = {}, sampler[4] = {};
    buildImageDescriptor(t, image, blockAddress);
    buildSamplerDescriptor(t, sampler);
    const Words& expected = GetParam().words[g];
    for (int w = 0; w < 8; ++w)
      EXPECT_EQ(image[w], expected.image[w]) << generations[g] << " image word " << w << " " << std::hex << image[w];
    for (int w = 0; w < 4; ++w)
      EXPECT_EQ(sampler[w], expected.sampler[w]) << generations[g] << " sampler word " << w << " " << std::hex
                                                 << sampler[w];
  }
}

INSTANTIATE_TEST_SUITE_P(Textures, GoldenDescriptors, ::testing::ValuesIn(goldenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// writeBorderColor converts the four border floats to the texel class and packs them at that
// class's width: 2 bytes each for halves, 4 for 32-bit integers and 1 for 8-bit integers.
TEST(TextureDescriptors, BorderColourInTheTexelFormat) {
  // Built by hand rather than through validated, with only the border colour and the texel class
  // set.
  ValidatedTexture t{};
  t.borderColor[0] = 1.0f;
  t.borderColor[1] = -2.5f;
  t.borderColor[2] = 3000000000.0f;
  t.borderColor[3] = 0.0f;
  std::uint8_t bytes[16] = {};
  t.texelClass = TexelClass::Half;
  writeBorderColor(t, bytes);
  std::uint16_t halves[4];
  std::memcpy(halves, bytes, sizeof halves);
  // 1.0 is half 0x3C00, and -2.5 is 0xC100 (sign bit, exponent 16, fraction 0.25).
  EXPECT_EQ(halves[0], 0x3C00);
  EXPECT_EQ(halves[1], 0xC100);
  t.texelClass = TexelClass::Unsigned32;
  writeBorderColor(t, bytes);
  std::uint32_t words[4];
  std::memcpy(words, bytes, sizeof words);
  EXPECT_EQ(words[0], 1u);
  // -2.5 truncates toward zero to -2 and is stored as its 32-bit two's complement, 0xFFFFFFFE. 3e9
  // fits below 2^32 and is kept whole.
  EXPECT_EQ(words[1], static_cast<std::uint32_t>(-2));
  EXPECT_EQ(words[2], 3000000000u);
  t.texelClass = TexelClass::Signed8;
  // -128 is the int8 minimum and is stored as 0x80. bytes[1] holds -2.5 truncated to -2, 0xFE.
  t.borderColor[0] = -128.0f;
  writeBorderColor(t, bytes);
  EXPECT_EQ(bytes[0], 0x80);
  EXPECT_EQ(bytes[1], 0xFE);
}

// The border colour type sits in the top two bits of sampler word 3. In these rows transparent
// black gives 0, white gives 2, and any other colour gives 3.
TEST(TextureDescriptors, BorderColourTypes) {
  struct Row {
    const char* name;
    cudaChannelFormatDesc desc;
    float colour[4];
    cudaTextureReadMode readMode;
    /// Array extent; the type never depends on it.
    std::uint64_t height, depth;
    std::uint32_t type;
  };
  // These names hide CUDA's vector types of the same name inside this test; here they are
  // descriptors, not types.
  constexpr cudaChannelFormatDesc uchar1{8, 0, 0, 0, cudaChannelFormatKindUnsigned};
  constexpr cudaChannelFormatDesc float1{32, 0, 0, 0, cudaChannelFormatKindFloat};
  constexpr cudaChannelFormatDesc float4{32, 32, 32, 32, cudaChannelFormatKindFloat};
  constexpr auto element = cudaReadModeElementType;
  constexpr auto normalized = cudaReadModeNormalizedFloat;
  // Signed32Black expects 3, although the 8-bit and 16-bit signed zeros give 0.
  // Float1BlackInItsChannel gives 0 because the three channels a one-channel format lacks are
  // ignored, whatever they hold.
  const Row rows[] = {
      {"Unsigned8Black", uchar1, {0, 0, 0, 0}, element, 16, 0, 0},
      {"Unsigned16Black", {16, 0, 0, 0, cudaChannelFormatKindUnsigned}, {0, 0, 0, 0}, element, 16, 0, 0},
      {"HalfBlack", {16, 0, 0, 0, cudaChannelFormatKindFloat}, {0, 0, 0, 0}, element, 16, 0, 0},
      {"FloatWhite", float1, {1, 1, 1, 1}, element, 16, 0, 2},
      // Zero is transparent black in the signed classes too; their most
      // negative value is a colour of its own.
      {"Signed8Black", {8, 0, 0, 0, cudaChannelFormatKindSigned}, {0, 0, 0, 0}, element, 16, 0, 0},
      {"Signed8Lowest", {8, 0, 0, 0, cudaChannelFormatKindSigned}, {-128, -128, -128, -128}, element, 16, 0, 3},
      {"Signed16Black", {16, 0, 0, 0, cudaChannelFormatKindSigned}, {0, 0, 0, 0}, element, 16, 0, 0},
      {"Unsigned8Half", uchar1, {0.5f, 0.5f, 0.5f, 0.5f}, element, 16, 0, 3},
      {"Signed32Black", {32, 0, 0, 0, cudaChannelFormatKindSigned}, {0, 0, 0, 0}, element, 16, 0, 3},
      // White is what the read makes of it: the largest value read
      // normalized, 1 read as an integer.
      {"Unsigned8LargestNormalized", uchar1, {255, 255, 255, 255}, normalized, 16, 0, 2},
      {"Unsigned8LargestAsInteger", uchar1, {255, 255, 255, 255}, element, 16, 0, 3},
      {"Unsigned8OneAsInteger", uchar1, {1, 1, 1, 1}, element, 16, 0, 2},
      {"Signed16LargestNormalized", {16, 0, 0, 0, cudaChannelFormatKindSigned}, {32767, 32767, 32767, 32767},
       normalized, 16, 0, 2},
      // Every channel of the format counts, whatever the image's
      // dimensions; the channels it lacks read as 0 with any colour.
      {"Float4BlackThenWhite2D", float4, {0, 0, 1, 1}, element, 16, 0, 3},
      {"Float4WhiteThenOther2D", float4, {1, 1, 0, 0.5f}, element, 16, 0, 3},
      {"Float4BlackButAlpha1D", float4, {0, 0, 0, 1}, element, 0, 0, 3},
      {"Float4WhiteButAlpha3D", float4, {1, 1, 1, 0}, element, 16, 4, 3},
      {"Float2BlackThenOther2D", {32, 32, 0, 0, cudaChannelFormatKindFloat}, {0, 2, 0, 0}, element, 16, 0, 3},
      {"Float1WhiteInItsChannel", float1, {1, 0, 0, 0}, element, 16, 0, 2},
      {"Float1BlackInItsChannel", float1, {0, 7, 7, 7}, element, 16, 0, 0},
      {"Unsigned8x2WhiteInItsChannels", {8, 8, 0, 0, cudaChannelFormatKindUnsigned}, {1, 1, 0, 9}, element, 0, 0,
       2},
  };
  // Each row is validated for gfx1100 at width 16. Only height and depth change the
  // dimensionality; a height of 0 gives the 1D case.
  for (const Row& row : rows) {
    cudaTextureDesc texture = textureDesc();
    std::memcpy(texture.borderColor, row.colour, sizeof row.colour);
    texture.readMode = row.readMode;
    const ValidatedTexture t =
        validated("gfx1100", arrayTexture(0x1000, row.desc, 16, row.height, row.depth, 256), texture);
    std::uint32_t sampler[4] = {};
    buildSamplerDescriptor(t, sampler);
    EXPECT_EQ(sampler[3] >> 30, row.type) << row.name;
  }
}

// CUDA wraps and mirrors normalized coordinates only; unnormalized ones
// clamp under those modes, so the sampler gets clamp (AMD's 2) for them.
TEST(TextureDescriptors, UnnormalizedCoordinatesClampWhereTheyWouldRepeat) {
  // The sampler mode expected for each CUDA address mode, first with normalized and then with
  // unnormalized coordinates.
  struct Row {
    cudaTextureAddressMode mode;
    std::uint32_t normalized, unnormalized;
  };
  // Wrap and mirror become clamp (2) once coordinates are unnormalized, while clamp and border
  // keep their own values, 2 and 6.
  const Row rows[] = {{cudaAddressModeWrap, 0, 2},
                      {cudaAddressModeClamp, 2, 2},
                      {cudaAddressModeMirror, 1, 2},
                      {cudaAddressModeBorder, 6, 6}};
  // Every generation must encode these the same way.
  for (const char* isa : generations)
    for (const Row& row : rows)
      for (int normalizedCoords : {1, 0}) {
        cudaTextureDesc texture = textureDesc();
        for (auto& mode : texture.addressMode) mode = row.mode;
        texture.normalizedCoords = normalizedCoords;
        const ValidatedTexture t =
            validated(isa, resolved(pitchResource(0x1000, {32, 0, 0, 0, cudaChannelFormatKindFloat}, 8, 4, 256)),
                      texture);
        std::uint32_t sampler[4] = {};
        buildSamplerDescriptor(t, sampler);
        const std::uint32_t mode = normalizedCoords ? row.normalized : row.unnormalized;
        // The three 3-bit fields of word 0, one per coordinate, all take the same mode. For clamp
        // the low nine bits are 2 | 16 | 128 = 0x92, the value in the golden sampler words.
        EXPECT_EQ(sampler[0] & 0x1FF, mode | mode << 3 | mode << 6)
            << isa << " mode " << row.mode << " normalized " << normalizedCoords;
        // Bit 15 is set exactly when coordinates are unnormalized.
        EXPECT_EQ(sampler[0] >> 15 & 1, normalizedCoords ? 0u : 1u);
      }
}

// A depth-16 array filtered linearly must put 0x15 in bits 20 to 25 of sampler word 2. The
// LayeredViewLinear golden word 2, 0x01500000, holds the same six bits, while the other golden
// rows hold 0 there.
TEST(TextureDescriptors, LinearFilteringOfThreeDimensionsIsTrilinear) {
  cudaTextureDesc texture = textureDesc();
  texture.filterMode = cudaFilterModeLinear;
  const ValidatedTexture t =
      validated("gfx1030", arrayTexture(0x1000, {32, 0, 0, 0, cudaChannelFormatKindFloat}, 16, 16, 16, 256), texture);
  std::uint32_t sampler[4] = {};
  buildSamplerDescriptor(t, sampler);
  EXPECT_EQ(sampler[2] >> 20 & 0x3F, 0x15u);
}

// A linear float resource of 400000 bytes holds 100000 texels. The block keeps that width as
// given, alongside a fold shift of 14 for this width on gfx1100 and the owner value 0x1234 passed
// in.
TEST(TextureDescriptors, BlockTiesTheWidthBeforeFoldingAndItsOwner) {
  const ValidatedTexture t = validated("gfx1100", resolved(linearResource(0x1000, {32, 0, 0, 0,
                                                                                    cudaChannelFormatKindFloat},
                                                                          400000)));
  const TextureDescriptorBlock block = buildDescriptorBlock(t, 100000, blockAddress, 0x1234);
  EXPECT_EQ(block.width, 100000u);
  EXPECT_EQ(block.foldShift, 14u);
  EXPECT_EQ(block.owner, 0x1234u);
  // The block's image word 7 matches the golden word 7 for the same blockAddress.
  EXPECT_EQ(block.image[7], blockWord7);
}

} // namespace
} // namespace quorvane::test
