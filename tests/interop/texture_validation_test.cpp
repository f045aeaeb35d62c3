// Texture validation: every refusal with its code and text, in the order
// the checks run, and what accepted textures become (folding, pitch, image
// type, level limits) on each generation.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/api_error.h"
#include "texture_fixtures.h"

namespace quorvane::test {
namespace {

const cudaChannelFormatDesc float1{32, 0, 0, 0, cudaChannelFormatKindFloat};
const cudaChannelFormatDesc short2{16, 16, 0, 0, cudaChannelFormatKindSigned};
// 256-byte aligned and below 2^48, so descriptions at this address pass the address checks unless
// a case offsets them.
constexpr std::uint64_t at = 0x100000;

// text must be a prefix of the thrown message, and code must equal the ApiError code as an int.
struct RefusalCase {
  const char* name;
  std::function<void()> validate;
  int code;
  const char* text;
};

// Takes the format as a raw number, so cases can pass values without a named constant.
cudaResourceViewDesc viewOf(std::uint32_t format, std::uint64_t width, std::uint64_t height, std::uint64_t depth) {
  cudaResourceViewDesc view{};
  view.format = static_cast<cudaResourceViewFormat>(format);
  view.width = width;
  view.height = height;
  view.depth = depth;
  return view;
}

/// A 2D array of short2 texels 64 x 32 with 8 layers, and a view of it.
void layeredWithView(cudaResourceViewDesc view) {
  // Validated on gfx1100 with a 256-byte pitch; a view passes the size checks only with 64, 32 and
  // 8.
  validated("gfx1100", arrayTexture(at, short2, 64, 32, 8, 256, cudaArrayLayered), textureDesc(), &view);
}

// Applies change to the default clamp description and validates a 100-float linear texture on
// gfx1100 with it.
void withTexture(const std::function<void(cudaTextureDesc&)>& change) {
  cudaTextureDesc texture = textureDesc();
  change(texture);
  validated("gfx1100", resolved(linearResource(at, float1, 400)), texture);
}

const RefusalCase refusals[] = {
    {"NullArray", [] { resolved(cudaResourceDesc{}); }, 1, "pResDesc->array.array == nullptr"},
    {"NullMipmappedArray",
     [] {
       // resType 0 is cudaResourceTypeArray, which is why the zeroed description above fails on
       // its missing array. With the mipmapped type, the missing mipmapped array fails the same
       // way.
       cudaResourceDesc desc{};
       desc.resType = cudaResourceTypeMipmappedArray;
       resolved(desc);
     },
     1, "pResDesc->mipmap.mipmap == nullptr"},
    {"UnknownResourceType",
     [] {
       cudaResourceDesc desc{};
       // The zeroed channel description makes this fail as kind None.
       desc.resType = cudaResourceType(7);
       resolved(desc);
     },
     1, "channel format description f is cudaChannelFormatKindNone"},
    {"PitchedHeightZeroBeforeFormat",
     [] { resolved(pitchResource(at, {12, 0, 0, 0, cudaChannelFormatKindFloat}, 16, 0, 64)); }, 1,
     "2D pitched texture height is less than 1"},
    {"LinearSizeNotTexels", [] { resolved(linearResource(at, float1, 6)); }, 1,
     "linear texture size in bytes is not a multiple of element size"},
    {"ViewFormatNotYet", [] { layeredWithView(viewOf(19, 64, 32, 8)); }, 801,
     "Supplied resource view format not yet supported"},
    {"ViewFormatNone", [] { layeredWithView(viewOf(0, 64, 32, 8)); }, 801,
     "Supplied resource view format not yet supported"},
    {"ViewFormatInvalid", [] { layeredWithView(viewOf(38, 64, 32, 8)); }, 1, "Supplied resource view format is invalid"},
    {"ViewFirstLevel",
     [] {
       // 11 is the format the view cases keep while each varies one other field.
       cudaResourceViewDesc view = viewOf(11, 64, 32, 8);
       view.firstMipmapLevel = 1;
       layeredWithView(view);
     },
     801, "pResViewDesc->firstMipmapLevel != 0 not yet implemented"},
    {"ViewLastLevel",
     [] {
       cudaResourceViewDesc view = viewOf(11, 64, 32, 8);
       view.lastMipmapLevel = 1;
       layeredWithView(view);
     },
     801, "pResViewDesc->lastMipmapLevel != 0 not yet implemented"},
    {"ViewWidth", [] { layeredWithView(viewOf(11, 63, 32, 8)); }, 1,
     "width inconsistent between resource descriptor and resource view descriptor"},
    {"ViewHeight", [] { layeredWithView(viewOf(11, 64, 31, 8)); }, 1,
     "height inconsistent between resource descriptor and resource view descriptor"},
    {"ViewDepth",
     [] {
       // Without cudaArrayLayered the 8 is a depth, and a view depth of 3 disagrees with it.
       const cudaResourceViewDesc view = viewOf(11, 64, 32, 3);
       validated("gfx1100", arrayTexture(at, short2, 64, 32, 8, 256), textureDesc(), &view);
     },
     1, "depth inconsistent between resource descriptor and resource view descriptor"},
    {"ViewKind", [] { layeredWithView(viewOf(8, 64, 32, 8)); }, 1,
     "channel format kind inconsistent between resource descriptor and resource view descriptor"},
    {"ViewChannels", [] { layeredWithView(viewOf(12, 64, 32, 8)); }, 1,
     "channel format x size inconsistent between resource descriptor and resource view descriptor"},
    {"ViewChannelSize", [] { layeredWithView(viewOf(5, 64, 32, 8)); }, 1,
     "channel format channel size inconsistent between resource descriptor and resource view descriptor"},
    {"ViewLayers",
     [] {
       cudaResourceViewDesc view = viewOf(11, 64, 32, 8);
       // Layers 5 to 2 run backwards.
       view.firstLayer = 5;
       view.lastLayer = 2;
       layeredWithView(view);
     },
     1, "firstLayer > lastLayer is invalid"},
    {"AddressModeY", [] { withTexture([](cudaTextureDesc& t) { t.addressMode[1] = cudaTextureAddressMode(4); }); },
     1, "invalid pResDesc->addressMode"},
    {"FilterMode", [] { withTexture([](cudaTextureDesc& t) { t.filterMode = cudaTextureFilterMode(2); }); }, 1,
     "invalid pResDesc->filterMode"},
    {"MipmapFilterMode",
     [] { withTexture([](cudaTextureDesc& t) { t.mipmapFilterMode = cudaTextureFilterMode(2); }); }, 1,
     "invalid pResDesc->filterMode"},
    {"ReadMode", [] { withTexture([](cudaTextureDesc& t) { t.readMode = cudaTextureReadMode(2); }); }, 1,
     "invalid pResDesc->readMode"},
    {"Srgb", [] { withTexture([](cudaTextureDesc& t) { t.sRGB = 1; }); }, 801,
     "pTexDesc->sRGB != 0 not yet implemented"},
    {"LevelClamps",
     [] {
       withTexture([](cudaTextureDesc& t) {
         // Clamps of 2 then 1 are out of order.
         t.minMipmapLevelClamp = 2;
         t.maxMipmapLevelClamp = 1;
       });
     },
     1, "minMipmapLevelClamp > maxMipmapLevelClamp is invalid"},
    {"AddressAlignment", [] { validated("gfx90a", resolved(linearResource(at + 0x80, float1, 400))); }, 1,
     "Texture buffer address is not 256-byte aligned"},
    {"AddressAbove48Bits",
     [] { validated("gfx90a", resolved(linearResource(std::uint64_t{1} << 48, float1, 400))); }, 1,
     "Texture buffer address is not in lower 48 bits of address space"},
    {"EmptyLinear", [] { validated("gfx90a", resolved(linearResource(at, float1, 0))); }, 1,
     "Texture buffer size in x dimension is not in range"},
    {"LinearBeyondFoldedRows",
     [] { validated("gfx1030", resolved(linearResource(at, float1, (16384ull * 16384 + 1) * 4))); }, 1,
     "Texture buffer size in y dimension is not in range"},
    {"LinearSizeWrapsRows",
     [] {
       // ~0 bytes of 1-byte texels must be refused in y, just as one float past 16384 x 16384 is
       // in the case above.
       const cudaChannelFormatDesc byte{8, 0, 0, 0, cudaChannelFormatKindUnsigned};
       validated("gfx1100", resolved(linearResource(at, byte, ~std::uint64_t{0})));
     },
     1, "Texture buffer size in y dimension is not in range"},
    {"DeepArrayBeforeGeneration12",
     [] { validated("gfx1100", arrayTexture(at, float1, 16, 16, 16384, 256)); }, 1,
     "Texture buffer size in z dimension is not in range"},
    {"PitchAboveTexels", [] { validated("gfx90a", resolved(pitchResource(at, float1, 250, 4, 1002))); }, 1,
     "Texture pitch is not a multiple of texel size"},
    {"PitchBelowRow", [] { validated("gfx90a", resolved(pitchResource(at, float1, 250, 4, 996))); }, 1,
     "Texture pitch is not a multiple of texel size"},
    {"PitchTooLarge", [] { validated("gfx1030", resolved(pitchResource(at, float1, 100, 4, 16385 * 4))); }, 1,
     "Texture pitch too large"},
    {"TooManyLevels", [] { validated("gfx1100", arrayTexture(at, float1, 64, 64, 0, 256, 0, 17)); }, 1,
     "Texture has more mip levels than ISA supports"},
    // Layouts the hardware has no image format for.
    {"ThreeByteChannels",
     [] { validated("gfx90a", resolved(linearResource(at, {8, 8, 8, 0, cudaChannelFormatKindUnsigned}, 300))); },
     1, "Texture channel format has no hardware image format"},
    {"NormalizedThirtyTwoBitIntegers",
     [] {
       cudaTextureDesc texture = textureDesc();
       // A normalized read of 32-bit signed integers has no image format, even on gfx1201.
       texture.readMode = cudaReadModeNormalizedFloat;
       validated("gfx1201", resolved(linearResource(at, {32, 0, 0, 0, cudaChannelFormatKindSigned}, 400)), texture);
     },
     1, "Texture channel format has no hardware image format"},
};

class TextureRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TextureRefusals, CodeAndText) {
  const RefusalCase& row = GetParam();
  // FAIL() returns from the test when validation accepts. Exceptions other than ApiError propagate
  // to gtest.
  try {
    row.validate();
    FAIL() << "accepted";
  } catch (const ApiError& error) {
    EXPECT_EQ(static_cast<int>(error.code), row.code);
    EXPECT_EQ(std::string(error.message()).rfind(row.text, 0), 0u) << error.message();
  }
}

INSTANTIATE_TEST_SUITE_P(Textures, TextureRefusals, ::testing::ValuesIn(refusals),
                         [](const auto& info) { return std::string(info.param.name); });

// 400000 bytes is 100000 floats. Rows of 2^14 = 16384 texels need ceil(100000 / 16384) = 7 rows.
// The result gets image type 9, the same as a 2D array with a height.
TEST(TextureValidation, WideLinearTexturesFoldIntoRows) {
  for (const char* isa : {"gfx90a", "gfx1030", "gfx1100", "gfx1201"}) {
    const ValidatedTexture t = validated(isa, resolved(linearResource(at, float1, 400000)));
    EXPECT_EQ(t.width, 16384u) << isa;
    EXPECT_EQ(t.height, 7u) << isa;
    EXPECT_EQ(t.foldShift, 14u) << isa;
    EXPECT_EQ(t.imageType, 9u) << isa;
    EXPECT_EQ(t.pitch, 16384u) << isa;
  }
}

TEST(TextureValidation, PitchIsInTexels) {
  // The pitch comes back in texels: 1000 / 4 = 250 and 512 / 4 = 128.
  EXPECT_EQ(validated("gfx90a", resolved(pitchResource(at, float1, 250, 4, 1000))).pitch, 250u);
  EXPECT_EQ(validated("gfx1100", resolved(pitchResource(at, float1, 100, 4, 512))).pitch, 128u);
}

// From gfx10 on a 2D image steps from row to row by its row padded to 256
// bytes (128 on gfx12) or, from gfx10.3 on, by a pitch of whole such
// alignments in its descriptor; generation 9 by any pitch. Pitched memory
// whose rows lie otherwise is refused.
TEST(TextureValidation, RowPitchesTheImagesCanGive) {
  struct Row {
    const char* name;
    const char* isa;
    std::uint64_t width, pitch;  // floats, bytes
    /// The refusal's text, or null when the pitch is accepted.
    const char* refusal;
  };
  const char* const notPadded = "Texture pitch is not the row padded to 256 bytes";
  const char* const not256 = "Texture pitch is not a multiple of 256 bytes";
  const char* const not128 = "Texture pitch is not a multiple of 128 bytes";
  // Worked rows: 250 floats is 1000 bytes, padded to 1024 on gfx10. 150 floats is 600 bytes,
  // padded to 640 on gfx12; 640 is 2.5 times 256, so gfx11 refuses it. 1536 is six 256s, accepted
  // from gfx10.3 only. 1152 is nine 128s.
  const Row rows[] = {
      {"UnalignedRowOnGfx9", "gfx90a", 250, 1000, nullptr},
      {"AnyLargerPitchOnGfx9", "gfx90a", 200, 1000, nullptr},
      {"PaddedRowOnGfx10_1", "gfx1010", 250, 1024, nullptr},
      {"AlignedRowOnGfx10_1", "gfx1010", 64, 256, nullptr},
      {"UnalignedRowOnGfx10_1", "gfx1010", 250, 1000, notPadded},
      {"LargerAlignedPitchOnGfx10_1", "gfx1010", 250, 1536, notPadded},
      {"PaddedRowOnGfx10_3", "gfx1030", 250, 1024, nullptr},
      {"LargerAlignedPitchOnGfx10_3", "gfx1030", 250, 1536, nullptr},
      {"UnalignedRowOnGfx10_3", "gfx1030", 250, 1000, not256},
      {"HalfAlignedPitchOnGfx11", "gfx1100", 150, 640, not256},
      {"UnalignedRowOnGfx11", "gfx1100", 250, 1000, not256},
      {"LargerAlignedPitchOnGfx11", "gfx1100", 200, 4096, nullptr},
      {"RowPaddedTo128OnGfx12", "gfx1201", 150, 640, nullptr},
      {"LargerPitchOf128sOnGfx12", "gfx1201", 200, 1152, nullptr},
      {"UnalignedRowOnGfx12", "gfx1201", 250, 1000, not128},
      {"UnalignedLargerPitchOnGfx12", "gfx1201", 200, 1000, not128},
  };
  for (const Row& row : rows) {
    // Height 8 throughout; only the ISA, width and pitch vary between rows.
    const auto validate = [&] { validated(row.isa, resolved(pitchResource(at, float1, row.width, 8, row.pitch))); };
    if (!row.refusal) {
      EXPECT_NO_THROW(validate()) << row.name;
      continue;
    }
    // A refusal must be invalid value with exactly the row's text, not just a prefix of it.
    try {
      validate();
      ADD_FAILURE() << row.name << ": accepted";
    } catch (const ApiError& error) {
      EXPECT_EQ(error.code, cudaErrorInvalidValue) << row.name;
      EXPECT_STREQ(error.message(), row.refusal) << row.name;
    }
  }
}

TEST(TextureValidation, ImageTypesOfArrays) {
  struct Row {
    std::uint64_t height, depth;
    unsigned flags;
    std::uint32_t type;
  };
  // Height 0 and depth 0 give 8, a height gives 9 and a depth gives 10. Layered gives 12 without a
  // height and 13 with one, and a 6-deep cubemap also gives 13.
  const Row rows[] = {{0, 0, 0, 8},  {16, 0, 0, 9},  {16, 4, 0, 10}, {0, 4, cudaArrayLayered, 12},
                      {16, 4, cudaArrayLayered, 13}, {16, 6, cudaArrayCubemap, 13}};
  for (const Row& row : rows)
    EXPECT_EQ(validated("gfx1100", arrayTexture(at, float1, 16, row.height, row.depth, 256, row.flags)).imageType,
              row.type)
        << row.height << " " << row.depth << " " << row.flags;
}

TEST(TextureValidation, SixteenLevelsOnEveryGenerationThirtyTwoOnTwelve) {
  // 16 levels pass on every listed ISA, 32 pass only on gfx1201, and 17 throw on gfx90a.
  for (const char* isa : {"gfx90a", "gfx1030", "gfx1100", "gfx1201"})
    EXPECT_EQ(validated(isa, arrayTexture(at, float1, 64, 64, 0, 256, 0, 16)).levels, 16u) << isa;
  EXPECT_EQ(validated("gfx1201", arrayTexture(at, float1, 64, 64, 0, 256, 0, 32)).levels, 32u);
  EXPECT_THROW(validated("gfx90a", arrayTexture(at, float1, 64, 64, 0, 256, 0, 17)), ApiError);
}

TEST(TextureValidation, DeepArraysOnGenerationTwelve) {
  // 16384 layers deep, which gfx1100 refuses in the cases above, pass on gfx1201.
  EXPECT_EQ(validated("gfx1201", arrayTexture(at, float1, 16, 16, 16384, 256)).depth, 16384u);
}

TEST(TextureValidation, SwitchesOfTheTextureDescription) {
  cudaTextureDesc texture = textureDesc();
  texture.readMode = cudaReadModeNormalizedFloat;
  texture.normalizedCoords = 1;
  // A normalized read mode does not set normalizedRead for a float channel, only for the signed
  // byte4 texture below.
  EXPECT_FALSE(validated("gfx1100", resolved(linearResource(at, float1, 400)), texture).normalizedRead);
  const cudaChannelFormatDesc byte4{8, 8, 8, 8, cudaChannelFormatKindSigned};
  const ValidatedTexture bytes = validated("gfx1100", resolved(linearResource(at, byte4, 400)), texture);
  EXPECT_TRUE(bytes.normalizedRead);
  EXPECT_TRUE(bytes.normalizedCoordinates);
  // With both clamps at zero there is no LOD clamp. Clamps of 0.5 to 3 set it and keep 3 as the
  // maximum.
  EXPECT_FALSE(bytes.hasLodClamp);
  texture.minMipmapLevelClamp = 0.5f;
  texture.maxMipmapLevelClamp = 3.0f;
  const ValidatedTexture clamped = validated("gfx1100", resolved(linearResource(at, byte4, 400)), texture);
  EXPECT_TRUE(clamped.hasLodClamp);
  EXPECT_EQ(clamped.maxLodClamp, 3.0f);
}

} // namespace
} // namespace quorvane::test
