// The 80-byte block a texture object is on the GPU: its device address is
// the texture handle kernels receive, and the block holds the border colour
// in the texel's format, the AMD image descriptor (256 bits), the sampler
// descriptor (128 bits) and three words tying it to the 1D folding of
// linear textures and to its host record. The encoders fill a zeroed host
// image of the block from a validated texture, for the generation of its
// device (the field table of texture_descriptor_fields.h).
#pragma once

#include <cstdint>

#include <quorvane/export.h>

#include "interop/texture_validation.h"

namespace quorvane {

struct TextureDescriptorBlock {
  std::uint8_t borderColor[16];
  std::uint32_t image[8];
  std::uint32_t sampler[4];
  /// Width in texels before folding, low 32 bits.
  std::uint32_t width;
  std::uint32_t foldShift;
  /// The host address of the owning texture object.
  std::uint64_t owner;
};
static_assert(sizeof(TextureDescriptorBlock) == 80);
inline constexpr std::uint64_t textureBlockAlignment = 256;
inline constexpr std::uint64_t textureBlockOwnerOffset = 72;

/// Bytes 0 to 15 of the block: four components in the class's channel type.
QUORVANE_EXPORT void writeBorderColor(const ValidatedTexture& t, void* bytes);
/// ORs the image descriptor into eight zeroed words; `blockAddress` is the
/// device address of the block being built.
QUORVANE_EXPORT void buildImageDescriptor(const ValidatedTexture& t, std::uint32_t words[8],
                                          std::uint64_t blockAddress);
/// ORs the sampler descriptor into four zeroed words.
QUORVANE_EXPORT void buildSamplerDescriptor(const ValidatedTexture& t, std::uint32_t words[4]);

/// The whole block for `t` at `blockAddress`, owned by `owner`.
QUORVANE_EXPORT TextureDescriptorBlock buildDescriptorBlock(const ValidatedTexture& t, std::uint64_t resourceWidth,
                                                            std::uint64_t blockAddress, std::uint64_t owner);

} // namespace quorvane
