// Texture descriptions and resolved resources for the tests that need no
// device: linear and pitched memory go through the channel-format check,
// arrays are described as the check would resolve them.
#pragma once

#include <cstdint>

#include <driver_types.h>
#include <texture_types.h>

#include "foundation/isa_table.h"
#include "interop/texture_validation.h"

namespace quorvane::test {

// The name must be one the ISA table holds, because the lookup's result is dereferenced as it
// comes back.
inline const IsaInfo& isaNamed(const char* name) { return *findIsaByName(name); }

// Builds a linear descriptor straight from a raw device address. The byte count is what the format
// check later tests against the element size: 6 bytes of floats is refused, while 0 passes.
inline cudaResourceDesc linearResource(std::uint64_t address, cudaChannelFormatDesc desc, std::uint64_t bytes) {
  cudaResourceDesc resource{};
  resource.resType = cudaResourceTypeLinear;
  resource.res.linear.devPtr = reinterpret_cast<void*>(address);
  resource.res.linear.desc = desc;
  resource.res.linear.sizeInBytes = bytes;
  return resource;
}

// Width and height are given in texels and pitch in bytes, as the pitch tests pass them; for
// example, 250 floats with a 1000-byte pitch.
inline cudaResourceDesc pitchResource(std::uint64_t address, cudaChannelFormatDesc desc, std::uint64_t width,
                                      std::uint64_t height, std::uint64_t pitch) {
  cudaResourceDesc resource{};
  resource.resType = cudaResourceTypePitch2D;
  resource.res.pitch2D.devPtr = reinterpret_cast<void*>(address);
  resource.res.pitch2D.desc = desc;
  resource.res.pitch2D.width = width;
  resource.res.pitch2D.height = height;
  resource.res.pitch2D.pitchInBytes = pitch;
  return resource;
}

// Runs only the channel-format check on a fresh TextureResource. Descriptors that fail it throw
// here, before validateTextureObject is ever reached.
inline TextureResource resolved(const cudaResourceDesc& desc) {
  TextureResource resource;
  checkChannelFormat(resource, desc);
  return resource;
}

/// An array (or mipmapped array) of `levels` levels as the check resolves it.
inline TextureResource arrayTexture(std::uint64_t address, cudaChannelFormatDesc desc, std::uint64_t width,
                                    std::uint64_t height, std::uint64_t depth, std::uint64_t pitch,
                                    unsigned flags = 0, std::uint64_t levels = 1) {
  // A linear descriptor of size 0 passes the format check and fills the channel fields. The
  // resource and the geometry are then replaced, so the result names no array handle.
  TextureResource resource = resolved(linearResource(address, desc, 0));
  resource.resource = cudaResourceDesc{};
  resource.resource.resType = levels > 1 ? cudaResourceTypeMipmappedArray : cudaResourceTypeArray;
  resource.width = width;
  resource.height = height;
  resource.depth = depth;
  resource.pitch = pitch;
  resource.levels = levels;
  // Only the layered and cubemap bits of flags are read.
  resource.layered = (flags & cudaArrayLayered) != 0;
  resource.cubemap = (flags & cudaArrayCubemap) != 0;
  return resource;
}

inline cudaTextureDesc textureDesc() {
  cudaTextureDesc texture{};
  // Every axis clamps, and all other fields stay zero.
  for (auto& mode : texture.addressMode) mode = cudaAddressModeClamp;
  return texture;
}

inline ValidatedTexture validated(const char* isa, const TextureResource& resource,
                                  const cudaTextureDesc& texture = textureDesc(),
                                  const cudaResourceViewDesc* view = nullptr) {
  // Either fills out or throws ApiError, which the refusal tests catch.
  ValidatedTexture out;
  validateTextureObject(out, isaNamed(isa), resource, texture, view);
  return out;
}

} // namespace quorvane::test
