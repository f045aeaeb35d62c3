// Where a texture reference keeps the texture object bound to it: bytes 64
// to 71 of the record (over disableTrilinearOptimization and the first
// reserved word, which binding does not use otherwise), 0 when unbound. The
// driver's texture-reference records have the same layout.
#pragma once

#include <cstdint>
#include <cstring>

#include <texture_types.h>

namespace veldo::cuda {

inline constexpr std::size_t boundObjectOffset = 64;
static_assert(sizeof(textureReference) >= boundObjectOffset + sizeof(cudaTextureObject_t));

inline cudaTextureObject_t boundTextureObject(const textureReference* texref) {
  cudaTextureObject_t handle = 0;
  std::memcpy(&handle, reinterpret_cast<const unsigned char*>(texref) + boundObjectOffset, sizeof handle);
  return handle;
}

/// The application's record is written through its const pointer: the slot
/// is the runtime's part of it.
inline void setBoundTextureObject(const textureReference* texref, cudaTextureObject_t handle) {
  auto* bytes = reinterpret_cast<unsigned char*>(const_cast<textureReference*>(texref));
  std::memcpy(bytes + boundObjectOffset, &handle, sizeof handle);
}

} // namespace veldo::cuda
