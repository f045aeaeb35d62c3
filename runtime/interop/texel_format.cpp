/*
 * Reduces a CUDA channel format descriptor to a texel class and channel count, then maps that pair
 * to each GPU generation's image-descriptor format codes. judgeChannelFormat is the only function
 * here that throws. The format functions take its result and return 0 when the channel count lies
 * outside 1 to 4, instead of indexing out of range. Generation 9 splits the format into a data
 * format and a number format, while later generations look up one combined code in a
 * per-generation table.
 */
#include "interop/texel_format.h"

#include <array>

#include "foundation/api_error.h"

namespace quorvane {
namespace {

/// The FORMAT enumerations by [normalized read][channels - 1][3 × size index
/// + type]: size index 0 for 8-bit, 1 for 16-bit, 2 for 32-bit channels;
/// type 0 unsigned, 1 signed, 2 float. 0 is the invalid format.
using FormatTable = std::array<std::array<std::array<std::uint32_t, 9>, 4>, 2>;

// clang-format off
constexpr FormatTable gfx10Formats{{
    {{{5, 6, 0, 11, 12, 13, 20, 21, 22},
      {18, 19, 0, 27, 28, 29, 62, 63, 64},
      {0, 0, 0, 0, 0, 0, 72, 73, 74},
      {60, 61, 0, 69, 70, 71, 75, 76, 77}}},
    {{{1, 2, 0, 7, 8, 0, 0, 0, 0},
      {14, 15, 0, 23, 24, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 0, 0},
      {56, 57, 0, 65, 66, 0, 0, 0, 0}}},
}};
constexpr FormatTable gfx11Formats{{
    {{{5, 6, 0, 11, 12, 13, 20, 21, 22},
      {18, 19, 0, 27, 28, 29, 48, 49, 50},
      {0, 0, 0, 0, 0, 0, 58, 59, 60},
      {46, 47, 0, 55, 56, 57, 61, 62, 63}}},
    {{{1, 2, 0, 7, 8, 0, 0, 0, 0},
      {14, 15, 0, 23, 24, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 0, 0},
      {42, 43, 0, 51, 52, 0, 0, 0, 0}}},
}};
// clang-format on

/// Size index and type of a class, as the tables index them.
constexpr std::array<std::uint32_t, 8> formatColumn{0, 1, 3, 4, 6, 7, 5, 8};

// formatColumn gives each class its column: Half takes the 16-bit float column 5 and Float the
// 32-bit float column 8, while the integer classes take 3 × size index plus 0 or 1. A normalized
// read of a 32-bit or float class finds 0 there, the invalid format.
std::uint32_t lookUp(const FormatTable& table, TexelClass texelClass, std::uint32_t channels, bool normalizedRead) {
  if (channels < 1 || channels > 4) return 0;
  return table[normalizedRead][channels - 1][formatColumn[static_cast<std::uint32_t>(texelClass)]];
}

bool isSigned(TexelClass texelClass) {
  return texelClass == TexelClass::Signed8 || texelClass == TexelClass::Signed16 ||
         texelClass == TexelClass::Signed32;
}

} // namespace

std::uint32_t bytesPerChannel(TexelClass texelClass) noexcept {
  constexpr std::array<std::uint32_t, 8> bytes{1, 1, 2, 2, 4, 4, 2, 4};
  // Masking with 7 keeps the index inside the eight entries for any class value.
  return bytes[static_cast<std::uint32_t>(texelClass) & 7];
}

TexelLayout judgeChannelFormat(const cudaChannelFormatDesc& desc) {
  const auto kind = static_cast<std::uint32_t>(desc.f);
  // Kinds 0 to 2 are signed, unsigned and float, and 3 is none; kinds 4 to 31 and kinds from 32 up
  // are refused with different texts.
  if (kind >= 4 && kind < 32) refuseValue("channel format kind not yet implemented");
  if (kind == cudaChannelFormatKindNone) refuseValue("channel format description f is cudaChannelFormatKindNone");
  if (kind >= 32) refuseValue("channel format description f is unknown");
  if (desc.x < 0) refuseValue("channel format description x < 0");
  if (desc.y < 0) refuseValue("channel format description y < 0");
  if (desc.z < 0) refuseValue("channel format description z < 0");
  if (desc.w < 0) refuseValue("channel format description w < 0");
  if (desc.x != 8 && desc.x != 16 && desc.x != 32) refuseValue("channel format description x is not 8, 16, or 32");
  if (desc.x == 8 && kind == cudaChannelFormatKindFloat)
    refuseValue("channel format description x is not 16 or 32 for floating point type");
  if (desc.z != 0 && desc.y == 0) refuseValue("channel format description z != 0 but y == 0");
  if (desc.w != 0 && desc.z == 0) refuseValue("channel format description w != 0 but z == 0");
  if (desc.y != 0 && desc.y != desc.x) refuseValue("channel format description y != 0 and y != x");
  if (desc.z != 0 && desc.z != desc.x) refuseValue("channel format description z != 0 and z != x");
  if (desc.w != 0 && desc.w != desc.x) refuseValue("channel format description w != 0 and w != x");

  // The order rules above make the non-zero channels a prefix, so the count is the position of the
  // last one; for example, {16, 16, 0, 0} gives 2.
  const std::uint32_t channels = desc.w != 0 ? 4 : desc.z != 0 ? 3 : desc.y != 0 ? 2 : 1;
  const std::uint32_t sizeIndex = desc.x == 8 ? 0 : desc.x == 16 ? 1 : 2;
  TexelClass texelClass;
  if (kind == cudaChannelFormatKindFloat)
    texelClass = sizeIndex == 1 ? TexelClass::Half : TexelClass::Float;
  else
    texelClass = static_cast<TexelClass>(2 * sizeIndex + (kind == cudaChannelFormatKindSigned ? 1 : 0));
  return {texelClass, channels};
}

std::uint32_t gfx9DataFormat(TexelClass texelClass, std::uint32_t channels) noexcept {
  // 8, 8_8, -, 8_8_8_8; 16, 16_16, -, 16_16_16_16; 32, 32_32, 32_32_32, 32_32_32_32.
  constexpr std::array<std::array<std::uint32_t, 4>, 3> formats{{{1, 3, 0, 10}, {2, 5, 0, 12}, {4, 11, 13, 14}}};
  if (channels < 1 || channels > 4) return 0;
  const std::uint32_t bytes = bytesPerChannel(texelClass);
  // The three-channel 8-bit and 16-bit layouts have no entry, so they return 0.
  return formats[bytes == 1 ? 0 : bytes == 2 ? 1 : 2][channels - 1];
}

std::uint32_t gfx9NumFormat(TexelClass texelClass, bool normalizedRead) noexcept {
  // unorm 0, snorm 1, uint 4, sint 5, float 7.
  if (texelClass == TexelClass::Half || texelClass == TexelClass::Float) return 7;
  if (isSigned(texelClass)) return normalizedRead ? 1 : 5;
  return normalizedRead ? 0 : 4;
}

std::uint32_t gfx10ImageFormat(TexelClass texelClass, std::uint32_t channels, bool normalizedRead) noexcept {
  return lookUp(gfx10Formats, texelClass, channels, normalizedRead);
}

std::uint32_t gfx11ImageFormat(TexelClass texelClass, std::uint32_t channels, bool normalizedRead) noexcept {
  return lookUp(gfx11Formats, texelClass, channels, normalizedRead);
}

} // namespace quorvane
