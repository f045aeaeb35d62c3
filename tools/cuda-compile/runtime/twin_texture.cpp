// The CPU twins' texture unit. A texture object is the device address of
// an 80-byte block; this reads the block from device memory and decodes its
// image and sampler descriptors as the GPU of the dispatch's generation
// does, from AMD's published descriptor layouts (generations 9 to 12): base
// address, extent, format, destination selects, pitch, levels, address
// modes, filters, coordinate normalization, LOD clamps and the border
// colour. It shares nothing with the runtime's encoder, so that an encoding
// fault reads as a wrong texel.
//
// Beyond the descriptors, it follows the hardware's rules for linear
// images: rows of 2D and 3D images and of arrays are aligned to 256 bytes
// (128 on generation 12) unless the descriptor gives a pitch, which
// generation 9 always does, a 2D image from gfx10.3 on in its DEPTH field
// and the bits above it (a multiple of that alignment), and a gfx10.1 image
// never; a slice (or layer) takes its rows at a 256-byte aligned stride;
// mipmap levels lie smallest first, and the chains of an array's layers one
// after another. The border-colour table entry the sampler points at is the
// block's first 16 bytes, in the texel's channel format.
#include "twin_texture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace qvcc {
namespace {

struct Field {
  unsigned offset;
  unsigned width;
};

uint64_t field(const uint32_t* words, Field f) {
  uint64_t value = 0;
  for (unsigned i = 0; i < f.width; ++i) {
    const unsigned bit = f.offset + i;
    value |= uint64_t{words[bit / 32] >> (bit % 32) & 1u} << i;
  }
  return value;
}

/// Image and sampler fields that move between generations.
struct Layout {
  Field width, height, depth, baseArray, lastLevel, format;
  Field minLod, maxLod;
  /// Where a 1D or 2D image's pitch minus one lies (on gfx10 and later
  /// DEPTH and PITCH_MSB above it).
  Field pitch;
};

// clang-format off
const Layout gfx9Layout {{64, 14}, {78, 14}, {128, 13}, {160, 13}, {112, 4}, {0, 0},  {32, 12}, {44, 12}, {141, 16}};
const Layout gfx10Layout{{62, 14}, {78, 14}, {128, 13}, {144, 13}, {112, 4}, {52, 9}, {32, 12}, {44, 12}, {128, 15}};
const Layout gfx11Layout{{62, 14}, {78, 14}, {128, 13}, {144, 13}, {112, 4}, {52, 8}, {32, 12}, {44, 12}, {128, 15}};
const Layout gfx12Layout{{62, 16}, {78, 16}, {128, 14}, {144, 13}, {111, 5}, {49, 8}, {32, 13}, {45, 13}, {128, 16}};
// clang-format on

enum class NumberType { unorm, snorm, uint, sint, floating };

struct Format {
  unsigned channels = 0;  // 0: the invalid format, which reads as zero
  unsigned bits = 0;
  NumberType type = NumberType::unorm;
};

/// A format enumeration: value, channels, bits per channel, number type.
struct FormatEntry {
  unsigned value, channels, bits;
  NumberType type;
};
constexpr NumberType U = NumberType::unorm, S = NumberType::snorm, UI = NumberType::uint, SI = NumberType::sint,
                     F = NumberType::floating;

// The FORMAT values of the 8-, 16- and 32-bit channel formats.
// clang-format off
const FormatEntry gfx10Formats[] = {
    {1, 1, 8, U},   {2, 1, 8, S},   {5, 1, 8, UI},  {6, 1, 8, SI},  {7, 1, 16, U},  {8, 1, 16, S},  {11, 1, 16, UI},
    {12, 1, 16, SI}, {13, 1, 16, F}, {14, 2, 8, U},  {15, 2, 8, S},  {18, 2, 8, UI}, {19, 2, 8, SI}, {20, 1, 32, UI},
    {21, 1, 32, SI}, {22, 1, 32, F}, {23, 2, 16, U}, {24, 2, 16, S}, {27, 2, 16, UI}, {28, 2, 16, SI}, {29, 2, 16, F},
    {56, 4, 8, U},  {57, 4, 8, S},  {60, 4, 8, UI}, {61, 4, 8, SI}, {62, 2, 32, UI}, {63, 2, 32, SI}, {64, 2, 32, F},
    {65, 4, 16, U}, {66, 4, 16, S}, {69, 4, 16, UI}, {70, 4, 16, SI}, {71, 4, 16, F}, {72, 3, 32, UI}, {73, 3, 32, SI},
    {74, 3, 32, F}, {75, 4, 32, UI}, {76, 4, 32, SI}, {77, 4, 32, F}};
const FormatEntry gfx11Formats[] = {
    {1, 1, 8, U},   {2, 1, 8, S},   {5, 1, 8, UI},  {6, 1, 8, SI},  {7, 1, 16, U},  {8, 1, 16, S},  {11, 1, 16, UI},
    {12, 1, 16, SI}, {13, 1, 16, F}, {14, 2, 8, U},  {15, 2, 8, S},  {18, 2, 8, UI}, {19, 2, 8, SI}, {20, 1, 32, UI},
    {21, 1, 32, SI}, {22, 1, 32, F}, {23, 2, 16, U}, {24, 2, 16, S}, {27, 2, 16, UI}, {28, 2, 16, SI}, {29, 2, 16, F},
    {42, 4, 8, U},  {43, 4, 8, S},  {46, 4, 8, UI}, {47, 4, 8, SI}, {48, 2, 32, UI}, {49, 2, 32, SI}, {50, 2, 32, F},
    {51, 4, 16, U}, {52, 4, 16, S}, {55, 4, 16, UI}, {56, 4, 16, SI}, {57, 4, 16, F}, {58, 3, 32, UI}, {59, 3, 32, SI},
    {60, 3, 32, F}, {61, 4, 32, UI}, {62, 4, 32, SI}, {63, 4, 32, F}};
// clang-format on

Format formatOf(int generation, const uint32_t* image, const Layout& layout) {
  if (generation == 9) {
    // DATA_FORMAT (word 1 bits 20-25) gives the channels, NUM_FORMAT (bits
    // 26-29) the number type.
    struct Data {
      unsigned value, channels, bits;
    };
    const Data data[] = {{1, 1, 8}, {2, 1, 16}, {3, 2, 8}, {4, 1, 32}, {5, 2, 16},
                         {10, 4, 8}, {11, 2, 32}, {12, 4, 16}, {13, 3, 32}, {14, 4, 32}};
    const unsigned dataFormat = image[1] >> 20 & 0x3F, numFormat = image[1] >> 26 & 0xF;
    Format format;
    for (const Data& d : data)
      if (d.value == dataFormat) format = Format{d.channels, d.bits, U};
    switch (numFormat) {
    case 0: format.type = U; break;
    case 1: format.type = S; break;
    case 4: format.type = UI; break;
    case 5: format.type = SI; break;
    case 7: format.type = F; break;
    default: format.channels = 0; break;
    }
    if (format.type == F && format.bits == 8) format.channels = 0;
    return format;
  }
  const unsigned value = static_cast<unsigned>(field(image, layout.format));
  const FormatEntry* begin = generation == 10 ? std::begin(gfx10Formats) : std::begin(gfx11Formats);
  const FormatEntry* end = generation == 10 ? std::end(gfx10Formats) : std::end(gfx11Formats);
  for (const FormatEntry* e = begin; e != end; ++e)
    if (e->value == value) return Format{e->channels, e->bits, e->type};
  return Format{};
}

/// A texel as the texture unit hands it on: four channels, floats for the
/// float and normalized types, integers otherwise.
struct Texel {
  float f[4] = {0, 0, 0, 0};
  uint32_t i[4] = {0, 0, 0, 0};
};

float halfToFloat(uint16_t h) {
  _Float16 value;
  std::memcpy(&value, &h, sizeof value);
  return static_cast<float>(value);
}

/// Channel `c` of raw texel bytes in `format`, converted.
void convertChannel(const Format& format, const uint8_t* raw, unsigned c, Texel& out) {
  uint32_t bits = 0;
  std::memcpy(&bits, raw + c * format.bits / 8, format.bits / 8);
  const uint32_t top = format.bits == 32 ? 0xFFFFFFFFu : (1u << format.bits) - 1;
  const int32_t signedValue = format.bits == 32 ? static_cast<int32_t>(bits)
                                                : static_cast<int32_t>(bits << (32 - format.bits)) >> (32 - format.bits);
  switch (format.type) {
  case NumberType::unorm: out.f[c] = static_cast<float>(bits) / static_cast<float>(top); break;
  case NumberType::snorm:
    out.f[c] = std::max(static_cast<float>(signedValue) / static_cast<float>(top >> 1), -1.0f);
    break;
  case NumberType::uint: out.i[c] = bits; break;
  case NumberType::sint: out.i[c] = static_cast<uint32_t>(signedValue); break;
  case NumberType::floating:
    out.f[c] = format.bits == 16 ? halfToFloat(static_cast<uint16_t>(bits)) : std::bit_cast<float>(bits);
    break;
  }
}

Texel decodeTexel(const Format& format, const uint8_t* raw) {
  Texel texel;
  for (unsigned c = 0; c < format.channels; ++c) convertChannel(format, raw, c, texel);
  return texel;
}

bool isInteger(const Format& format) { return format.type == NumberType::uint || format.type == NumberType::sint; }

/// One decoded texture: its image, its sampler and where its texels lie.
struct Texture {
  int generation = 0;
  uint64_t base = 0;
  unsigned type = 0;
  uint64_t width = 1, height = 1, depth = 1;
  uint64_t baseArray = 0;
  unsigned lastLevel = 0;
  Format format;
  unsigned select[4] = {0, 0, 0, 0};
  /// Row pitch of level 0 in texels, when the descriptor gives one.
  uint64_t givenPitch = 0;
  unsigned addressMode[3] = {0, 0, 0};
  bool unnormalized = false;
  bool linearMagnify = false, linearMinify = false, linearBetweenSlices = false;
  unsigned mipFilter = 0;
  float minLod = 0, maxLod = 0, lodBias = 0;
  unsigned borderType = 0;
  uint8_t borderBytes[16] = {};

  unsigned bytesPerTexel() const { return format.channels * format.bits / 8; }
  bool isArray() const { return type == 12 || type == 13; }
  bool isOneDimensional() const { return type == 8 || type == 12; }
};

/// The alignment the rows of a linear image take unless its descriptor
/// gives their pitch.
uint64_t rowAlignmentOf(int generation) { return generation == 12 ? 128 : 256; }

Texture decode(uint64_t handle, const ImageUnit& unit) {
  const int generation = unit.generation;
  uint8_t block[80];
  std::memcpy(block, reinterpret_cast<const void*>(handle), sizeof block);
  uint32_t image[8], sampler[4];
  std::memcpy(image, block + 16, sizeof image);
  std::memcpy(sampler, block + 48, sizeof sampler);
  const Layout& layout = generation == 9 ? gfx9Layout : generation == 10 ? gfx10Layout
                         : generation == 11 ? gfx11Layout : gfx12Layout;
  Texture t;
  t.generation = generation;
  t.base = (uint64_t{image[0]} | uint64_t{image[1] & 0xFF} << 32) << 8;
  t.type = image[3] >> 28;
  t.width = field(image, layout.width) + 1;
  t.height = field(image, layout.height) + 1;
  const uint64_t depthField = field(image, layout.depth);
  t.depth = depthField + 1;
  t.baseArray = field(image, layout.baseArray);
  t.lastLevel = static_cast<unsigned>(field(image, layout.lastLevel));
  t.format = formatOf(generation, image, layout);
  for (unsigned c = 0; c < 4; ++c) t.select[c] = image[3] >> (3 * c) & 7;
  if (generation == 9) {
    t.givenPitch = field(image, layout.pitch) + 1;
  } else if (t.type == 8 || t.type == 9) {
    // From gfx10.3 on, 1D and 2D images take a non-zero DEPTH (with the
    // PITCH_MSB bits above it) as their pitch minus one. The layouts allow
    // only pitches of whole row alignments there: another pitch has no
    // reading this unit could model, so a fetch from it fails.
    const uint64_t pitchField = field(image, layout.pitch);
    if (unit.explicitPitch && pitchField != 0) {
      t.givenPitch = pitchField + 1;
      const uint64_t pitchBytes = t.givenPitch * t.bytesPerTexel();
      if (pitchBytes % rowAlignmentOf(generation) != 0)
        throw std::runtime_error("cuda-compile twin: a 2D image's row pitch of " + std::to_string(pitchBytes) +
                                 " bytes is not a multiple of " + std::to_string(rowAlignmentOf(generation)) +
                                 " bytes, which this GPU's image descriptors cannot give");
    }
    t.depth = 1;
  }
  if (t.isArray()) t.depth = depthField + 1;  // the last layer plus one
  if (t.type == 8 || t.type == 12) t.height = 1;

  for (unsigned a = 0; a < 3; ++a) t.addressMode[a] = sampler[0] >> (3 * a) & 7;
  t.unnormalized = (sampler[0] >> 15 & 1) != 0;
  t.linearMagnify = (sampler[2] >> 20 & 3) == 1;
  t.linearMinify = (sampler[2] >> 22 & 3) == 1;
  t.linearBetweenSlices = (sampler[2] >> 24 & 3) == 1;
  t.mipFilter = sampler[2] >> 26 & 3;
  t.lodBias = static_cast<float>(static_cast<int32_t>(sampler[2] << 18) >> 18) / 256.0f;
  t.minLod = static_cast<float>(field(sampler, layout.minLod)) / 256.0f;
  t.maxLod = static_cast<float>(field(sampler, layout.maxLod)) / 256.0f;
  t.borderType = sampler[3] >> 30;
  std::memcpy(t.borderBytes, block, sizeof t.borderBytes);
  return t;
}

/// Where one level of one layer lies, and its extent.
struct Level {
  uint64_t address;
  uint64_t width, height, depth;
  uint64_t rowPitch, slicePitch;  // in bytes
};

uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

uint64_t levelExtent(uint64_t extent, unsigned level) { return std::max<uint64_t>(extent >> level, 1); }

Level levelOf(const Texture& t, unsigned level, uint64_t layer) {
  const uint64_t bpe = t.bytesPerTexel();
  const bool hasRows = !t.isOneDimensional();
  const uint64_t rowAlignment = rowAlignmentOf(t.generation);
  // A level's rows and slices; for arrays the depth is the layer count.
  const auto shape = [&](unsigned l) {
    Level s{};
    s.width = levelExtent(t.width, l);
    s.height = hasRows ? levelExtent(t.height, l) : 1;
    s.depth = t.type == 10 ? levelExtent(t.depth, l) : 1;
    const uint64_t rowBytes = s.width * bpe;
    s.rowPitch = hasRows || t.isArray() ? alignUp(rowBytes, rowAlignment) : rowBytes;
    if (l == 0 && t.givenPitch != 0) s.rowPitch = t.givenPitch * bpe;
    s.slicePitch = s.height * alignUp(s.rowPitch, 256);
    return s;
  };
  Level result = shape(level);
  if (t.lastLevel == 0) {
    result.address = t.base + layer * result.slicePitch;
    return result;
  }
  // A mipmap chain, smallest level first; the layers of an array each have
  // a chain of their own.
  uint64_t chain = 0, offset = 0;
  for (unsigned l = t.lastLevel + 1; l-- > 0;) {
    const Level s = shape(l);
    const uint64_t rows = s.height * alignUp(s.rowPitch, 256);
    if (l == level) offset = chain;
    chain += t.isArray() ? rows : rows * s.depth;
  }
  result.address = t.base + layer * chain + offset;
  return result;
}

/// The index an address mode makes of texel index `i` of an axis of `n`
/// texels; false for the border.
bool address(unsigned mode, int64_t i, uint64_t n, uint64_t& out) {
  const int64_t size = static_cast<int64_t>(n);
  switch (mode) {
  case 0: out = static_cast<uint64_t>(((i % size) + size) % size); return true;  // wrap
  case 1: {                                                                      // mirror
    const int64_t m = ((i % (2 * size)) + 2 * size) % (2 * size);
    out = static_cast<uint64_t>(m < size ? m : 2 * size - 1 - m);
    return true;
  }
  case 6:  // clamp to the border
  case 4:
  case 7:
    if (i < 0 || i >= size) return false;
    out = static_cast<uint64_t>(i);
    return true;
  default: out = static_cast<uint64_t>(std::clamp<int64_t>(i, 0, size - 1)); return true;  // clamp to the last texel
  }
}

Texel borderTexel(const Texture& t) {
  Texel texel;
  const float one = 1.0f;
  switch (t.borderType) {
  case 1:  // opaque black
    if (isInteger(t.format)) texel.i[3] = 1; else texel.f[3] = one;
    break;
  case 2:  // opaque white
    for (unsigned c = 0; c < 4; ++c)
      if (isInteger(t.format)) texel.i[c] = 1; else texel.f[c] = one;
    break;
  case 3: {  // the border-colour table's entry
    Format four = t.format;
    four.channels = 4;
    texel = decodeTexel(four, t.borderBytes);
    break;
  }
  default: break;  // transparent black
  }
  return texel;
}

Texel readTexel(const Texture& t, const Level& level, int64_t x, int64_t y, int64_t z, uint64_t layer, bool& border) {
  uint64_t ix = 0, iy = 0, iz = 0;
  border = !address(t.addressMode[0], x, level.width, ix) || !address(t.addressMode[1], y, level.height, iy) ||
           !address(t.addressMode[2], z, level.depth, iz);
  if (border) return borderTexel(t);
  (void)layer;
  uint8_t raw[16] = {};
  const uint64_t at = level.address + iz * level.slicePitch + iy * level.rowPitch + ix * t.bytesPerTexel();
  std::memcpy(raw, reinterpret_cast<const void*>(at), t.bytesPerTexel());
  return decodeTexel(t.format, raw);
}

/// An 8-bit fixed-point filter weight.
float weight8(float fraction) { return std::nearbyint(fraction * 256.0f) / 256.0f; }

/// The filtered texel of one level at texel-space coordinates.
Texel sampleLevel(const Texture& t, const Level& level, float u, float v, float w, uint64_t layer, bool linear) {
  linear = linear && !isInteger(t.format);
  const bool linearZ = linear && t.linearBetweenSlices && t.type == 10;
  const bool hasY = !t.isOneDimensional();
  const auto corner = [&](float c, bool filtered, int64_t& first, float& fraction) {
    // The texture unit's coordinates are of limited range.
    c = std::isnan(c) ? 0.0f : std::clamp(c, -1.0e9f, 1.0e9f);
    if (filtered) {
      const float shifted = c - 0.5f;
      first = static_cast<int64_t>(std::floor(shifted));
      fraction = weight8(shifted - std::floor(shifted));
    } else {
      first = static_cast<int64_t>(std::floor(c));
      fraction = 0;
    }
  };
  int64_t x0, y0, z0;
  float fx, fy, fz;
  corner(u, linear, x0, fx);
  corner(hasY ? v : 0.5f, linear && hasY, y0, fy);
  corner(t.type == 10 ? w : 0.5f, linearZ, z0, fz);
  Texel result;
  bool border = false;
  if (!linear) return readTexel(t, level, x0, y0, z0, layer, border);
  for (int dz = 0; dz < (linearZ ? 2 : 1); ++dz)
    for (int dy = 0; dy < (hasY ? 2 : 1); ++dy)
      for (int dx = 0; dx < 2; ++dx) {
        const float weight = (dx ? fx : 1 - fx) * (hasY ? (dy ? fy : 1 - fy) : 1.0f) *
                             (linearZ ? (dz ? fz : 1 - fz) : 1.0f);
        const Texel texel = readTexel(t, level, x0 + dx, y0 + dy, z0 + dz, layer, border);
        for (unsigned c = 0; c < 4; ++c) result.f[c] += weight * texel.f[c];
      }
  return result;
}

uint32_t selected(const Texture& t, const Texel& texel, unsigned c) {
  const unsigned select = t.select[c];
  const bool integer = isInteger(t.format);
  if (select == 0) return 0;
  if (select == 1) return integer ? 1u : std::bit_cast<uint32_t>(1.0f);
  if (select < 4) return 0;
  return integer ? texel.i[select - 4] : std::bit_cast<uint32_t>(texel.f[select - 4]);
}

/// Texture coordinates of a fetch in texels of level 0, by axis.
float texelCoordinate(const Texture& t, float c, uint64_t extent, bool forceNormalized) {
  return t.unnormalized && !forceNormalized ? c : c * static_cast<float>(extent);
}

void requireTextureUnit(const ImageUnit& unit) {
  if (unit.generation < 9 || unit.generation > 12)
    throw std::runtime_error("cuda-compile twin: no texture unit for this GPU");
}

} // namespace

ImageUnit imageUnit(const char* architecture) {
  // "gfx" then the major version, then one base-36 digit each for minor
  // and stepping.
  const std::size_t length = std::strlen(architecture);
  if (length < 6 || std::strncmp(architecture, "gfx", 3) != 0) return ImageUnit{};
  ImageUnit unit;
  unit.generation = std::atoi(std::string(architecture + 3, length - 5).c_str());
  const long minor = std::strtol(std::string(1, architecture[length - 2]).c_str(), nullptr, 36);
  unit.explicitPitch = unit.generation > 10 || (unit.generation == 10 && minor >= 3);
  return unit;
}

void sampleTexture(const ImageUnit& unit, const quorvane_device::TextureRequest& r, uint32_t out[4]) {
  requireTextureUnit(unit);
  const Texture t = decode(r.handle, unit);
  std::fill(out, out + 4, 0u);
  if (t.format.channels == 0) return;
  const bool cube = r.shape == quorvane_device::textureShapeCubeFace;
  const bool layered = t.isArray();
  uint64_t layer = 0;
  if (layered) {
    const double last = static_cast<double>(t.depth - 1 - std::min(t.baseArray, t.depth - 1));
    layer = t.baseArray + static_cast<uint64_t>(std::clamp<double>(std::nearbyint(r.layer), 0.0, last));
  }
  // The level: zero, given, or from the derivatives in texels of level 0.
  float lod = 0;
  if (r.levelMode == quorvane_device::textureLevelGiven) {
    lod = r.level;
  } else if (r.levelMode == quorvane_device::textureLevelFromGradients) {
    const uint64_t extent[3] = {t.width, t.isOneDimensional() ? 1 : t.height, t.type == 10 ? t.depth : 1};
    const unsigned axes = t.type == 10 ? 3 : t.isOneDimensional() ? 1 : 2;
    float lengthX = 0, lengthY = 0;
    for (unsigned a = 0; a < axes; ++a) {
      const float scale = t.unnormalized ? 1.0f : static_cast<float>(extent[a]);
      lengthX += r.dx[a] * scale * r.dx[a] * scale;
      lengthY += r.dy[a] * scale * r.dy[a] * scale;
    }
    lod = 0.5f * std::log2(std::max(lengthX, lengthY)) + t.lodBias;
  }
  lod = std::clamp(lod, t.minLod, t.maxLod);
  lod = std::clamp(lod, 0.0f, static_cast<float>(t.lastLevel));
  const bool linear = lod > 0 ? t.linearMinify : t.linearMagnify;

  const auto atLevel = [&](unsigned level) {
    const Level l = levelOf(t, level, layer);
    const float u = texelCoordinate(t, r.x, l.width, cube);
    const float v = texelCoordinate(t, r.y, l.height, cube);
    const float w = texelCoordinate(t, r.z, l.depth, cube);
    return sampleLevel(t, l, u, v, w, layer, linear);
  };
  Texel texel;
  if (t.mipFilter == 0 || t.lastLevel == 0) {
    texel = atLevel(0);
  } else if (t.mipFilter == 1) {
    texel = atLevel(static_cast<unsigned>(std::nearbyint(lod)));
  } else {
    const unsigned below = static_cast<unsigned>(std::floor(lod));
    const float fraction = weight8(lod - static_cast<float>(below));
    texel = atLevel(below);
    if (fraction > 0 && below < t.lastLevel && !isInteger(t.format)) {
      const Texel above = atLevel(below + 1);
      for (unsigned c = 0; c < 4; ++c) texel.f[c] += fraction * (above.f[c] - texel.f[c]);
    }
  }
  for (unsigned c = 0; c < 4; ++c) out[c] = selected(t, texel, c);
}

void fetchLinearTexture(const ImageUnit& unit, uint64_t handle, int index, uint32_t out[4]) {
  requireTextureUnit(unit);
  std::fill(out, out + 4, 0u);
  uint32_t width = 0, shift = 0;
  std::memcpy(&width, reinterpret_cast<const void*>(handle + 64), sizeof width);
  std::memcpy(&shift, reinterpret_cast<const void*>(handle + 68), sizeof shift);
  if (index < 0 || static_cast<uint32_t>(index) >= width) return;
  const Texture t = decode(handle, unit);
  if (t.format.channels == 0) return;
  const int64_t x = shift ? index & ((int64_t{1} << shift) - 1) : index;
  const int64_t y = shift ? index >> shift : 0;
  const Level level = levelOf(t, 0, 0);
  if (static_cast<uint64_t>(x) >= level.width || static_cast<uint64_t>(y) >= level.height) return;
  uint8_t raw[16] = {};
  std::memcpy(raw, reinterpret_cast<const void*>(level.address + y * level.rowPitch + x * t.bytesPerTexel()),
              t.bytesPerTexel());
  const Texel texel = decodeTexel(t.format, raw);
  for (unsigned c = 0; c < 4; ++c) out[c] = selected(t, texel, c);
}

} // namespace qvcc
