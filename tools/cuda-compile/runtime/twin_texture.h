// The CPU twins' texture unit (see twin_texture.cpp).
#pragma once

#include <cstdint>

#include "cuda_api/device_texture_request.h"

namespace qvcc {

/// What of an architecture's texture unit the descriptors depend on.
struct ImageUnit {
  /// The GPU generation ("gfx90a" is 9), which picks the descriptor layout;
  /// 0 for a name that is none.
  int generation = 0;
  /// Whether a 2D image's descriptor can give its row pitch (gfx10.3 and
  /// later; gfx9 always gives it, gfx10.1 never).
  bool explicitPitch = false;
};

ImageUnit imageUnit(const char* architecture);

/// Four 32-bit channels of the texel a fetch samples: floats for float and
/// normalized formats, integers otherwise.
void sampleTexture(const ImageUnit& unit, const quorvane_device::TextureRequest& request, uint32_t out[4]);

/// A linear texture's texel by index; 0 outside the texture.
void fetchLinearTexture(const ImageUnit& unit, uint64_t handle, int index, uint32_t out[4]);

} // namespace qvcc
