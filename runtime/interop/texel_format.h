// What textures make of a channel format descriptor: the rules that accept
// it, the texel class and channel count it reduces to, and the image format
// each class takes in the hardware descriptors of each GPU generation.
#pragma once

#include <cstdint>

#include <driver_types.h>
#include <quorvane/export.h>

namespace quorvane {

/// The number format of an accepted descriptor's channels.
enum class TexelClass : std::uint32_t {
  Unsigned8 = 0,
  Signed8 = 1,
  Unsigned16 = 2,
  Signed16 = 3,
  Unsigned32 = 4,
  Signed32 = 5,
  Half = 6,
  Float = 7,
};

/// 1, 1, 2, 2, 4, 4, 2, 4 by class.
QUORVANE_EXPORT std::uint32_t bytesPerChannel(TexelClass texelClass) noexcept;

struct TexelLayout {
  TexelClass texelClass;
  /// 1 to 4.
  std::uint32_t channels;
};

/// Accepts a descriptor for texturing or throws code 1 with the rule it
/// breaks; the rules are judged in a fixed order (the kind first, then the
/// signs, the sizes and the order of the channels).
QUORVANE_EXPORT TexelLayout judgeChannelFormat(const cudaChannelFormatDesc& desc);

/// The generation-9 DATA_FORMAT (0 when the hardware has none for the
/// layout) and NUM_FORMAT of a texture.
QUORVANE_EXPORT std::uint32_t gfx9DataFormat(TexelClass texelClass, std::uint32_t channels) noexcept;
QUORVANE_EXPORT std::uint32_t gfx9NumFormat(TexelClass texelClass, bool normalizedRead) noexcept;

/// The combined FORMAT of ISA 10.x and of ISA 11.x and 12.x; 0 is the
/// invalid format.
QUORVANE_EXPORT std::uint32_t gfx10ImageFormat(TexelClass texelClass, std::uint32_t channels,
                                               bool normalizedRead) noexcept;
QUORVANE_EXPORT std::uint32_t gfx11ImageFormat(TexelClass texelClass, std::uint32_t channels,
                                               bool normalizedRead) noexcept;

} // namespace quorvane
