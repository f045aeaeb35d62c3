/*
 * The AMDGPU form of texture fetches: the image and sampler descriptors of
 * the texture object's block go to the texture unit's sample and load
 * instructions. The block holds the image descriptor at byte 16, the
 * sampler descriptor at byte 48, the width of a linear texture before it
 * was folded into rows at byte 64 and the fold's shift at byte 68.
 *
 * gfx10 and later sample at level zero, at a given level or from gradients
 * directly. The gfx9 compute GPUs gfx908 and gfx90a sample with an implicit
 * level only: a given level is made the image's only level in a copy of its
 * descriptor, and levels between two are blended here. gfx942 and gfx950
 * have no image instructions at all.
 */
#ifndef QUORVANE_CUDA_BITS_DEVICE_TEXTURE_AMDGPU_H
#define QUORVANE_CUDA_BITS_DEVICE_TEXTURE_AMDGPU_H

#include "device_texture_request.h"

#if defined(__HIP_NO_IMAGE_SUPPORT__)

/* The GPU has no texture unit to hand a fetch to (gfx942, gfx950): only a
   program that fetches fails, when its fetch is instantiated for this
   target (device_texture.h), and everything else compiles. */
#define QUORVANE_TEXTURE_FETCHES_UNAVAILABLE \
  "texture fetches need the image instructions of a texture unit, which " __amdgcn_processor__ " does not have"

namespace quorvane_device {
__device__ uint4 textureSample(const TextureRequest& r);
__device__ uint4 textureFetchLinear(unsigned long long handle, int index);
} /* namespace quorvane_device */

#else

#if defined(__gfx908__) || defined(__gfx90a__)
#define QUORVANE_IMAGE_LEVELS_IN_SOFTWARE 1
#define QUORVANE_IMAGE_TARGET
#else
#define QUORVANE_IMAGE_LEVELS_IN_SOFTWARE 0
/* The level-zero, given-level and gradient forms of the sample instructions. */
#define QUORVANE_IMAGE_TARGET __attribute__((target("extended-image-insts")))
#endif

namespace quorvane_device {

typedef float TextureFloat4 __attribute__((ext_vector_type(4)));
typedef int TextureInt4 __attribute__((ext_vector_type(4)));

/* The image operand is the address of the descriptor's eight words. */
__device__ __inline__ __amdgpu_texture_t imageAt(const void* words) {
  __amdgpu_texture_t image;
  __builtin_memcpy(&image, &words, sizeof words);
  return image;
}
__device__ __inline__ const unsigned* blockWords(unsigned long long handle) {
  return (const unsigned*)(const void*)handle;
}
__device__ __inline__ TextureInt4 samplerOf(unsigned long long handle, bool normalizedCoordinates) {
  const unsigned* words = blockWords(handle) + 12;
  TextureInt4 sampler = {(int)words[0], (int)words[1], (int)words[2], (int)words[3]};
  if (normalizedCoordinates) sampler.x &= ~(1 << 15);
  return sampler;
}
__device__ __inline__ uint4 texelBits(TextureFloat4 v) {
  return uint4{__builtin_bit_cast(unsigned, v.x), __builtin_bit_cast(unsigned, v.y),
               __builtin_bit_cast(unsigned, v.z), __builtin_bit_cast(unsigned, v.w)};
}

#if QUORVANE_IMAGE_LEVELS_IN_SOFTWARE

/* One level of the image, sampled with the implicit level the instruction
   computes, clamped to that level by the descriptor copy. */
__device__ __inline__ TextureFloat4 sampleOneLevel(const TextureRequest& r, const unsigned* image, TextureInt4 sampler,
                                                   unsigned level) {
  unsigned words[8];
  for (int i = 0; i < 8; ++i) words[i] = image[i];
  words[3] = (words[3] & ~0xFF000u) | level << 12 | level << 16;  /* BASE_LEVEL, LAST_LEVEL */
  const __amdgpu_texture_t t = imageAt(words);
  switch (r.shape) {
  case textureShape1D: return __builtin_amdgcn_image_sample_1d_v4f32_f32(15, r.x, t, sampler, false, 0, 0);
  case textureShape3D: return __builtin_amdgcn_image_sample_3d_v4f32_f32(15, r.x, r.y, r.z, t, sampler, false, 0, 0);
  case textureShape1DLayered:
    return __builtin_amdgcn_image_sample_1darray_v4f32_f32(15, r.x, r.layer, t, sampler, false, 0, 0);
  case textureShape2DLayered:
  case textureShapeCubeFace:
    return __builtin_amdgcn_image_sample_2darray_v4f32_f32(15, r.x, r.y, r.layer, t, sampler, false, 0, 0);
  default: return __builtin_amdgcn_image_sample_2d_v4f32_f32(15, r.x, r.y, t, sampler, false, 0, 0);
  }
}

/* The level of a gradient by the image's level-0 extent (gfx9 fields). */
__device__ __inline__ float gradientLevel(const TextureRequest& r, const unsigned* image) {
  const float extent[3] = {(float)((image[2] & 0x3FFF) + 1), (float)((image[2] >> 14 & 0x3FFF) + 1),
                           (float)((image[4] & 0x1FFF) + 1)};
  const int axes = r.shape == textureShape3D ? 3 : (r.shape == textureShape1D || r.shape == textureShape1DLayered) ? 1 : 2;
  float lengthX = 0.0f, lengthY = 0.0f;
  for (int a = 0; a < axes; ++a) {
    lengthX += r.dx[a] * extent[a] * r.dx[a] * extent[a];
    lengthY += r.dy[a] * extent[a] * r.dy[a] * extent[a];
  }
  return 0.5f * __builtin_log2f(lengthX > lengthY ? lengthX : lengthY);
}

__device__ __inline__ uint4 textureSample(const TextureRequest& r) {
  const unsigned* image = blockWords(r.handle) + 4;
  const TextureInt4 sampler = samplerOf(r.handle, r.shape == textureShapeCubeFace);
  const unsigned samp1 = (unsigned)sampler.y, samp2 = (unsigned)sampler.z;
  const unsigned lastLevel = image[3] >> 16 & 0xF;
  const unsigned mipFilter = samp2 >> 26 & 3;
  float level = r.levelMode == textureLevelGiven ? r.level
                : r.levelMode == textureLevelFromGradients ? gradientLevel(r, image) + (float)((int)(samp2 << 18) >> 18) / 256.0f
                                                           : 0.0f;
  const float minLevel = (float)(samp1 & 0xFFF) / 256.0f, maxLevel = (float)(samp1 >> 12 & 0xFFF) / 256.0f;
  level = level < minLevel ? minLevel : level > maxLevel ? maxLevel : level;
  level = level < 0.0f ? 0.0f : level > (float)lastLevel ? (float)lastLevel : level;
  if (mipFilter == 0) return texelBits(sampleOneLevel(r, image, sampler, 0));
  if (mipFilter == 1) return texelBits(sampleOneLevel(r, image, sampler, (unsigned)(level + 0.5f)));
  const unsigned below = (unsigned)level;
  const float weight = level - (float)below;
  const TextureFloat4 low = sampleOneLevel(r, image, sampler, below);
  if (weight == 0.0f || below >= lastLevel) return texelBits(low);
  const TextureFloat4 high = sampleOneLevel(r, image, sampler, below + 1);
  return texelBits(low + (high - low) * weight);
}

#else

QUORVANE_IMAGE_TARGET __device__ __inline__ TextureFloat4 sampleAtLevelZero(const TextureRequest& r,
                                                                            __amdgpu_texture_t t, TextureInt4 s) {
  switch (r.shape) {
  case textureShape1D: return __builtin_amdgcn_image_sample_lz_1d_v4f32_f32(15, r.x, t, s, false, 0, 0);
  case textureShape3D: return __builtin_amdgcn_image_sample_lz_3d_v4f32_f32(15, r.x, r.y, r.z, t, s, false, 0, 0);
  case textureShape1DLayered:
    return __builtin_amdgcn_image_sample_lz_1darray_v4f32_f32(15, r.x, r.layer, t, s, false, 0, 0);
  case textureShape2DLayered:
  case textureShapeCubeFace:
    return __builtin_amdgcn_image_sample_lz_2darray_v4f32_f32(15, r.x, r.y, r.layer, t, s, false, 0, 0);
  default: return __builtin_amdgcn_image_sample_lz_2d_v4f32_f32(15, r.x, r.y, t, s, false, 0, 0);
  }
}

QUORVANE_IMAGE_TARGET __device__ __inline__ TextureFloat4 sampleAtLevel(const TextureRequest& r, __amdgpu_texture_t t,
                                                                        TextureInt4 s) {
  const float l = r.level;
  switch (r.shape) {
  case textureShape1D: return __builtin_amdgcn_image_sample_l_1d_v4f32_f32(15, r.x, l, t, s, false, 0, 0);
  case textureShape3D: return __builtin_amdgcn_image_sample_l_3d_v4f32_f32(15, r.x, r.y, r.z, l, t, s, false, 0, 0);
  case textureShape1DLayered:
    return __builtin_amdgcn_image_sample_l_1darray_v4f32_f32(15, r.x, r.layer, l, t, s, false, 0, 0);
  case textureShape2DLayered:
  case textureShapeCubeFace:
    return __builtin_amdgcn_image_sample_l_2darray_v4f32_f32(15, r.x, r.y, r.layer, l, t, s, false, 0, 0);
  default: return __builtin_amdgcn_image_sample_l_2d_v4f32_f32(15, r.x, r.y, l, t, s, false, 0, 0);
  }
}

QUORVANE_IMAGE_TARGET __device__ __inline__ TextureFloat4 sampleWithGradients(const TextureRequest& r,
                                                                              __amdgpu_texture_t t, TextureInt4 s) {
  const float* dx = r.dx;
  const float* dy = r.dy;
  switch (r.shape) {
  case textureShape1D: return __builtin_amdgcn_image_sample_d_1d_v4f32_f32(15, dx[0], dy[0], r.x, t, s, false, 0, 0);
  case textureShape3D:
    return __builtin_amdgcn_image_sample_d_3d_v4f32_f32(15, dx[0], dx[1], dx[2], dy[0], dy[1], dy[2], r.x, r.y, r.z,
                                                        t, s, false, 0, 0);
  case textureShape1DLayered:
    return __builtin_amdgcn_image_sample_d_1darray_v4f32_f32(15, dx[0], dy[0], r.x, r.layer, t, s, false, 0, 0);
  case textureShape2DLayered:
  case textureShapeCubeFace:
    return __builtin_amdgcn_image_sample_d_2darray_v4f32_f32(15, dx[0], dx[1], dy[0], dy[1], r.x, r.y, r.layer, t, s,
                                                             false, 0, 0);
  default:
    return __builtin_amdgcn_image_sample_d_2d_v4f32_f32(15, dx[0], dx[1], dy[0], dy[1], r.x, r.y, t, s, false, 0, 0);
  }
}

QUORVANE_IMAGE_TARGET __device__ __inline__ uint4 textureSample(const TextureRequest& r) {
  const __amdgpu_texture_t image = imageAt(blockWords(r.handle) + 4);
  const TextureInt4 sampler = samplerOf(r.handle, r.shape == textureShapeCubeFace);
  switch (r.levelMode) {
  case textureLevelGiven: return texelBits(sampleAtLevel(r, image, sampler));
  case textureLevelFromGradients: return texelBits(sampleWithGradients(r, image, sampler));
  default: return texelBits(sampleAtLevelZero(r, image, sampler));
  }
}

#endif

/* A texel of a linear texture by index; one folded into rows of 2^shift
   texels is read at (index mod 2^shift, index >> shift). */
__device__ __inline__ uint4 textureFetchLinear(unsigned long long handle, int index) {
  const unsigned* block = blockWords(handle);
  const unsigned width = block[16], shift = block[17];
  if (index < 0 || (unsigned)index >= width) return uint4{0, 0, 0, 0};
  const __amdgpu_texture_t image = imageAt(block + 4);
  if (shift == 0) return texelBits(__builtin_amdgcn_image_load_1d_v4f32_i32(15, index, image, 0, 0));
  const int x = index & (int)((1u << shift) - 1), y = index >> shift;
  return texelBits(__builtin_amdgcn_image_load_2d_v4f32_i32(15, x, y, image, 0, 0));
}

} /* namespace quorvane_device */

#undef QUORVANE_IMAGE_TARGET
#undef QUORVANE_IMAGE_LEVELS_IN_SOFTWARE

#endif /* __HIP_NO_IMAGE_SUPPORT__ */

#endif /* QUORVANE_CUDA_BITS_DEVICE_TEXTURE_AMDGPU_H */
