#include "interop/texture_descriptor_block.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/isa_table.h"
#include "interop/texture_descriptor_fields.h"

namespace quorvane {
namespace {

template <typename T> void store(void* bytes, std::uint32_t index, T value) {
  std::memcpy(static_cast<std::uint8_t*>(bytes) + index * sizeof(T), &value, sizeof(T));
}

/// AMD's address modes by the caller's mode plus 1: wrap, clamp to the last
/// texel, mirror, clamp to the border.
std::uint32_t samplerAddressMode(std::uint32_t modePlusOne) {
  constexpr std::uint32_t modes[] = {0, 0, 2, 1, 6};
  return modes[modePlusOne < 5 ? modePlusOne : 0];
}

/// A fixed-point value with 8 fractional bits, limited to [low, high] and
/// truncated toward zero.
std::int32_t fixed8(float value, std::int32_t low, std::int32_t high) {
  if (std::isnan(value)) return 0;
  const float scaled = std::clamp(value * 256.0f, static_cast<float>(low), static_cast<float>(high));
  return static_cast<std::int32_t>(scaled);
}

/// The raw channel value the sampler's opaque white reads as: 1.0 for float
/// classes, the largest value for a normalized read (which reads it as
/// 1.0), 1 for an integer read.
float opaqueWhite(const ValidatedTexture& t) {
  if (!t.normalizedRead) return 1.0f;
  switch (t.texelClass) {
  case TexelClass::Unsigned8: return 255.0f;
  case TexelClass::Signed8: return 127.0f;
  case TexelClass::Unsigned16: return 65535.0f;
  case TexelClass::Signed16: return 32767.0f;
  default: return 1.0f;
  }
}

/// 0 transparent black, 2 opaque white, 3 the border-colour table. Black is
/// zero in every class: that is what transparent black reads as. Every
/// channel the format has is compared; the components of the channels it
/// lacks are not, since the destination selects read those channels as 0
/// whatever colour the sampler substitutes. Black and white need no table,
/// so they are used wherever they read as the colour does.
std::uint32_t borderColorType(const ValidatedTexture& t) {
  if (t.texelClass == TexelClass::Unsigned32 || t.texelClass == TexelClass::Signed32) return 3;
  const float white = opaqueWhite(t);
  bool allBlack = true, allWhite = true;
  for (std::uint32_t c = 0; c < t.channels; ++c) {
    allBlack &= t.borderColor[c] == 0.0f;
    allWhite &= t.borderColor[c] == white;
  }
  return allBlack ? 0 : allWhite ? 2 : 3;
}

/// Truncated toward zero into `Integer`'s range; NaN is 0.
template <typename Integer> Integer truncated(float value) {
  if (std::isnan(value)) return 0;
  constexpr auto low = static_cast<float>(std::numeric_limits<Integer>::min());
  constexpr auto high = static_cast<float>(std::numeric_limits<Integer>::max());
  if (value <= low) return std::numeric_limits<Integer>::min();
  if (value >= high) return std::numeric_limits<Integer>::max();
  return static_cast<Integer>(value);
}

} // namespace

void writeBorderColor(const ValidatedTexture& t, void* bytes) {
  for (std::uint32_t c = 0; c < 4; ++c) {
    const float value = t.borderColor[c];
    switch (t.texelClass) {
    case TexelClass::Unsigned8:
    case TexelClass::Signed8: store(bytes, c, static_cast<std::uint8_t>(truncated<std::int32_t>(value))); break;
    case TexelClass::Unsigned16:
    case TexelClass::Signed16: store(bytes, c, static_cast<std::uint16_t>(truncated<std::int32_t>(value))); break;
    case TexelClass::Signed32: store(bytes, c, truncated<std::int32_t>(value)); break;
    case TexelClass::Unsigned32: store(bytes, c, static_cast<std::uint32_t>(truncated<std::int64_t>(value))); break;
    case TexelClass::Half: store(bytes, c, static_cast<_Float16>(value)); break;
    case TexelClass::Float: store(bytes, c, value); break;
    }
  }
}

void buildImageDescriptor(const ValidatedTexture& t, std::uint32_t words[8], std::uint64_t blockAddress) {
  const DescriptorFieldTable& fields = descriptorFieldsOf(*t.isa);
  const std::uint32_t generation = fields.generation;
  words[0] |= static_cast<std::uint32_t>(t.address >> 8);
  words[1] |= static_cast<std::uint32_t>(t.address >> 40) & 0xFF;
  words[3] |= 4;
  if (t.channels >= 2) words[3] |= 5 << 3;
  if (t.channels >= 3) words[3] |= 6 << 6;
  if (t.channels == 4) words[3] |= 7 << 9;
  words[3] |= t.imageType << 28;
  words[6] |= static_cast<std::uint32_t>(blockAddress >> 8 & 0xFF) << 24;
  words[7] |= static_cast<std::uint32_t>(blockAddress >> 16);

  const bool layerRange = t.hasLayerRange && (t.imageType == 12 || t.imageType == 13);
  const bool pitched = generation > 9 && t.pitch > t.width && (t.imageType == 8 || t.imageType == 9);
  insertField(words, fields[DescriptorFieldId::ImageWidth], t.width - 1);
  insertField(words, fields[DescriptorFieldId::ImageHeight], t.height == 0 ? 0 : t.height - 1);
  const std::uint64_t depth = layerRange ? t.lastLayer : pitched ? t.pitch - 1 : t.depth == 0 ? 0 : t.depth - 1;
  insertField(words, fields[DescriptorFieldId::ImageDepth], depth);
  insertField(words, fields[DescriptorFieldId::ImageBaseArray], layerRange ? t.firstLayer : 0);
  insertField(words, fields[DescriptorFieldId::ImageMaxMip], t.levels - 1);
  insertField(words, fields[DescriptorFieldId::ImageLastLevel], t.levels - 1);

  if (fields.imageFormat) {
    insertField(words, fields[DescriptorFieldId::ImageFormat],
                fields.imageFormat(t.texelClass, t.channels, t.normalizedRead));
  } else {
    words[1] |= gfx9DataFormat(t.texelClass, t.channels) << 20;
    words[1] |= gfx9NumFormat(t.texelClass, t.normalizedRead) << 26;
  }

  const std::uint32_t pitchMinusOne = static_cast<std::uint32_t>(t.pitch - 1);
  switch (generation) {
  case 9:
    // PITCH holds the row pitch in texels minus one, as on later generations.
    words[1] |= 1u << 30;
    words[4] |= (pitchMinusOne & 0xFFFF) << 13;
    break;
  case 10:
  case 11:
    if (pitched) words[4] |= pitchMinusOne & 0xFFFFA000u;
    if (generation == 10) words[2] |= 1u << 31;
    break;
  case 12:
    if (pitched) words[4] |= pitchMinusOne & 0xFFFEC000u;
    break;
  }
}

void buildSamplerDescriptor(const ValidatedTexture& t, std::uint32_t words[4]) {
  const DescriptorFieldTable& fields = descriptorFieldsOf(*t.isa);
  const std::uint32_t generation = fields.generation;
  words[0] |= samplerAddressMode(t.addressModeX) | samplerAddressMode(t.addressModeY) << 3 |
              samplerAddressMode(t.addressModeZ) << 6;
  if (!t.normalizedCoordinates) words[0] |= 1u << 15;
  if (t.cubemap) words[0] |= 1u << 28;
  words[0] |= 1u << 31;

  if (t.hasLodClamp) {
    const std::int32_t lodLimit = generation < 12 ? 4095 : 8191;
    insertField(words, fields[DescriptorFieldId::SamplerMinLod], fixed8(t.minLodClamp, 0, lodLimit));
    insertField(words, fields[DescriptorFieldId::SamplerMaxLod], fixed8(t.maxLodClamp, 0, lodLimit));
    // LOD_BIAS is a 14-bit two's complement field on every generation.
    const std::int32_t biasLimit = generation == 9 ? 4096 : 8192;
    words[2] |= static_cast<std::uint32_t>(fixed8(t.lodBias, -biasLimit, biasLimit - 1)) & 0x3FFF;
  }

  // Linear filtering is bilinear within a slice and linear between the
  // slices of a 3D texture (Z_FILTER), as CUDA filters 3D textures.
  if (t.linearFilter) words[2] |= 1u << 20 | 1u << 22 | 1u << 24;
  if (t.levels >= 2) words[2] |= (t.linearMipmapFilter ? 2u : 1u) << 26;
  words[3] |= borderColorType(t) << 30;
}

TextureDescriptorBlock buildDescriptorBlock(const ValidatedTexture& t, std::uint64_t resourceWidth,
                                            std::uint64_t blockAddress, std::uint64_t owner) {
  TextureDescriptorBlock block{};
  block.owner = owner;
  block.width = static_cast<std::uint32_t>(resourceWidth);
  block.foldShift = t.foldShift;
  writeBorderColor(t, block.borderColor);
  buildImageDescriptor(t, block.image, blockAddress);
  buildSamplerDescriptor(t, block.sampler);
  return block;
}

} // namespace quorvane
