// Tiled GL images of the stand-in driver: the metadata it attaches to a
// tiled texture, and the texture's surface laid out as AMD's layout (the
// test's reference, amd_pattern_reference.h) places its texels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <quorvane/library_context.h>

#include "amd_pattern_reference.h"
#include "context/device.h"
#include "gl_interop_test_support.h"

namespace quorvane::test {

inline constexpr std::int32_t glR8 = 0x8229;
inline constexpr std::int32_t glRGBA8 = 0x8058;
inline constexpr std::int32_t glRG32F = 0x8230;

/// The driver's metadata of a tiled 2D surface: descriptor words 1 to 3
/// (metadata words 3 to 5) with the width and height fields (each the count
/// minus one) where the generation keeps them, and the swizzle mode.
inline std::vector<std::uint32_t> tiledMetadata(unsigned gfxMajor, unsigned mode, std::uint32_t width,
                                                std::uint32_t height) {
  std::vector<std::uint32_t> words(10, 0);
  words[0] = 1;
  words[1] = 0x1002u << 16 | 0x74a0;
  if (gfxMajor >= 10) {
    const std::uint64_t widthField = std::uint64_t{width - 1} << 30;
    words[3] = static_cast<std::uint32_t>(widthField);
    words[4] = static_cast<std::uint32_t>(widthField >> 32) | (height - 1) << 14;
  } else {
    words[4] = (width - 1) | (height - 1) << 14;
  }
  words[5] = mode << 20;
  return words;
}

/// A tiled surface as the driver lays it out.
struct Surface {
  ReferenceLayout layout;
  std::uint32_t width, height;

  unsigned e() const { return layout.log2ElementSize; }
  std::uint64_t elementBytes() const { return std::uint64_t{1} << e(); }
  std::uint64_t bytes() const { return layout.surfaceBytes(width, height); }
  /// Where texel (x, y) starts.
  std::uint64_t at(std::uint32_t x, std::uint32_t y) const {
    return layout.address(x, y, layout.blocksPerRow(width));
  }
};

/// Byte k of texel (x, y) as the driver wrote it.
inline unsigned char texelByte(std::uint32_t x, std::uint32_t y, std::uint64_t k) {
  return static_cast<unsigned char>(x * 7 + y * 13 + k * 3 + 1);
}

/// What a buffer holds outside the texels.
inline unsigned char fillerByte(std::uint64_t offset) { return static_cast<unsigned char>(offset * 131 + 17); }

/// A texture of the stand-in driver of `surface`'s size and mode `mode` of
/// generation `gfxMajor`, its buffer whole rows of at least `bufferBytes`:
/// filler throughout and, where the layout fits the buffer, byte k of texel
/// (x, y) where the layout puts it, holding texel(x, y, k).
template <typename Texel = decltype(&texelByte)>
std::uint32_t makeTiledTexture(std::int32_t format, unsigned gfxMajor, unsigned mode, const Surface& surface,
                               std::uint64_t bufferBytes, Texel texel = texelByte) {
  const std::uint64_t pitch = (bufferBytes + surface.height - 1) / surface.height;
  const std::uint32_t texture = qvglCreateTexture(glTexture2D, format, surface.width, surface.height, pitch);
  auto* gl = static_cast<unsigned char*>(qvglData(texture));
  for (std::uint64_t i = 0; i < pitch * surface.height; ++i) gl[i] = fillerByte(i);
  if (surface.layout.exists() && surface.bytes() <= pitch * surface.height)
    for (std::uint32_t y = 0; y < surface.height; ++y)
      for (std::uint32_t x = 0; x < surface.width; ++x) {
        const std::uint64_t at = surface.at(x, y);
        for (std::uint64_t k = 0; k < surface.elementBytes(); ++k) gl[at + k] = texel(x, y, k);
      }
  const std::vector<std::uint32_t> metadata = tiledMetadata(gfxMajor, mode, surface.width, surface.height);
  qvglSetMetadata(texture, metadata.data(), static_cast<std::uint32_t>(metadata.size()));
  return texture;
}

/// Reads the whole image through the tiled copy: the bytes that differ from
/// what the driver wrote, all of them when the copy fails.
inline std::uint64_t wrongBytesRead(cudaArray_t array, const Surface& surface) {
  const std::uint64_t e = surface.elementBytes(), rowBytes = surface.width * e;
  std::vector<unsigned char> image(rowBytes * surface.height);
  if (cudaMemcpy2DFromArray(image.data(), rowBytes, array, 0, 0, rowBytes, surface.height, cudaMemcpyDeviceToHost) !=
      cudaSuccess)
    return image.size();
  std::uint64_t wrong = 0;
  for (std::uint32_t y = 0; y < surface.height; ++y)
    for (std::uint32_t x = 0; x < surface.width; ++x)
      for (std::uint64_t k = 0; k < e; ++k) wrong += image[y * rowBytes + x * e + k] != texelByte(x, y, k);
  return wrong;
}

/// The ordinal of the device of an architecture whose first two tile
/// configuration fields are as given (any, when `pipes` is negative).
inline int deviceOrdinal(const std::string& arch, int pipes = -1, int packers = 0) {
  for (const auto& device : LibraryContext::get(false)->devices)
    if (device->agentName == arch &&
        (pipes < 0 || (device->tileConfig[0] == pipes && device->tileConfig[1] == packers)))
      return static_cast<int>(device->ordinal);
  return -1;
}

} // namespace quorvane::test
