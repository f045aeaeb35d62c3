// Turns the caller's resource, texture and view descriptions into one
// validated texture: the resource resolved to its memory and channel format,
// then the descriptions checked against it and against the limits of the
// device's GPU generation. Every refusal is an error with a fixed text;
// nothing is allocated here.
#pragma once

#include <cstdint>

#include <driver_types.h>
#include <quorvane/export.h>
#include <texture_types.h>

#include "interop/texel_format.h"

namespace quorvane {

class Device;
struct IsaInfo;

/// A resource description resolved to its memory and channel format.
struct TextureResource {
  cudaResourceDesc resource;
  std::uint64_t address;
  std::int32_t x, y, z, w;
  std::uint32_t kind;
  TexelClass texelClass;
  std::uint32_t channels;
  /// Row pitch in bytes; 0 when the resource has none.
  std::uint64_t pitch;
  /// For linear memory the width is in texels.
  std::uint64_t width, height, depth;
  std::uint64_t levels;
  std::uint8_t layered, cubemap;
};

/// Everything the hardware descriptors are built from.
struct ValidatedTexture {
  Device* device;
  /// The device's ISA, which picks the descriptor layout.
  const IsaInfo* isa;
  /// 256-byte aligned, below 2^48.
  std::uint64_t address;
  std::uint64_t width;
  /// The caller's address modes plus 1, by axis.
  std::uint32_t addressModeX;
  std::uint64_t height;
  std::uint32_t addressModeY;
  std::uint64_t depth;
  std::uint32_t addressModeZ;
  std::uint8_t layered, cubemap;
  /// The AMD image type: 8 1D, 9 2D, 10 3D, 12 1D array, 13 2D array.
  std::uint32_t imageType;
  std::uint64_t levels;
  /// Row pitch in texels.
  std::uint64_t pitch;
  /// log2 of the maximum width when a linear texture was folded into rows.
  std::uint32_t foldShift;
  std::uint64_t firstLayer, lastLayer;
  std::uint8_t hasLayerRange;
  float minLodClamp, maxLodClamp;
  std::uint8_t hasLodClamp;
  float lodBias;
  TexelClass texelClass;
  std::uint32_t channels;
  float borderColor[4];
  std::uint8_t normalizedCoordinates, normalizedRead, linearFilter, linearMipmapFilter;
};

QUORVANE_EXPORT void checkChannelFormat(TextureResource& out, const cudaResourceDesc& desc);

/// `view` may be null. The ISA form is the device form without the device.
QUORVANE_EXPORT void validateTextureObject(ValidatedTexture& out, Device& device, const TextureResource& resource,
                                           const cudaTextureDesc& texture, const cudaResourceViewDesc* view);
QUORVANE_EXPORT void validateTextureObject(ValidatedTexture& out, const IsaInfo& isa,
                                           const TextureResource& resource, const cudaTextureDesc& texture,
                                           const cudaResourceViewDesc* view);

} // namespace quorvane
