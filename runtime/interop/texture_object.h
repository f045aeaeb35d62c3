// Texture objects: a host record per object and its descriptor block in
// device memory, whose address is the handle. The block's last word leads
// back to the record; the live records are also kept by handle, so that a
// destroyed or foreign handle is refused instead of read through.
#pragma once

#include <cstdint>
#include <memory>

#include <driver_types.h>
#include <quorvane/export.h>
#include <texture_types.h>

#include "interop/texture_validation.h"

namespace quorvane {

class Device;

struct TextureObject {
  /// The device address of the descriptor block: the handle.
  std::uint64_t blockAddress = 0;
  cudaResourceDesc resource{};
  cudaTextureDesc texture{};
  cudaResourceViewDesc view{};
  std::uint8_t hasView = 0;
  /// The texel data's address.
  std::uint64_t dataAddress = 0;
};

/// Validates, allocates the block on `device` for the calling thread's
/// context, encodes it and uploads it. A failure leaves no block behind.
QUORVANE_EXPORT void createTextureObject(TextureObject& out, Device& device, const TextureResource& resource,
                                         const cudaTextureDesc& texture, const cudaResourceViewDesc* view);

/// Makes a created object live and returns its handle.
QUORVANE_EXPORT cudaTextureObject_t adoptTextureObject(std::unique_ptr<TextureObject> object);

/// A copy of a live object's record. Code 1 "`texObject` is null" for 0,
/// "texObject == nullptr" for an address of no device, 400 for a handle
/// that is not live.
QUORVANE_EXPORT TextureObject textureObjectOf(cudaTextureObject_t handle);

/// Ends a live object: the handle stops being live, its block is freed when
/// it still holds the object (a destroyed context took it with its other
/// memory), the record is deleted. The same errors as textureObjectOf.
QUORVANE_EXPORT void destroyTextureObject(cudaTextureObject_t handle);

} // namespace quorvane
