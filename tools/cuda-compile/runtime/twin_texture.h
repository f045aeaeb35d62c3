// The CPU twins' texture unit (see twin_texture.cpp).
#pragma once

#include <cstdint>

#include "cuda_api/device_texture_request.h"

namespace qvcc {

/// The GPU generation of an architecture name ("gfx90a" is 9), which picks
/// the descriptor layout; 0 for a name that is none.
int imageGeneration(const char* architecture);

/// Four 32-bit channels of the texel a fetch samples: floats for float and
/// normalized formats, integers otherwise.
void sampleTexture(int generation, const quorvane_device::TextureRequest& request, uint32_t out[4]);

/// A linear texture's texel by index; 0 outside the texture.
void fetchLinearTexture(int generation, uint64_t handle, int index, uint32_t out[4]);

} // namespace qvcc
