/*
 * Texture fetches through texture objects in device code: tex1Dfetch, tex1D,
 * tex2D, tex3D, the layered and cubemap forms and their Lod and Grad
 * variants, each templated on the type it returns (and in the form that
 * writes through a pointer). A texture object is the device address of its
 * descriptor block; the target layer reads it and samples as the GPU's
 * texture unit does (textureSample, textureFetchLinear), returning four
 * 32-bit channel values: floats for float, normalized and half textures,
 * integers otherwise.
 */
#ifndef QUORVANE_CUDA_BITS_DEVICE_TEXTURE_H
#define QUORVANE_CUDA_BITS_DEVICE_TEXTURE_H

#include "device_texture_request.h"

namespace quorvane_device {

/* One channel of the fetched texel as the element type E of T. */
template <class E> __device__ __inline__ E textureChannel(unsigned bits) {
  /* The target returns float, normalized and half channels as raw 32-bit patterns, so a float
     channel is reinterpreted rather than converted; a numeric conversion of the same bits would
     give a very different value. */
  if constexpr (__is_same(E, float)) {
    return __builtin_bit_cast(float, bits);
  } else if constexpr (__is_signed(E)) {
    /* Signed channels arrive as the 32-bit two's-complement pattern and go through int first, so
       the sign survives the narrowing: a short texel of -5 arrives as the pattern of -5, becomes
       int -5, then short -5. */
    return (E)(int)bits;
  } else {
    /* Unsigned element types keep the low bits of the channel by ordinary modular conversion. */
    return (E)bits;
  }
}

/* A scalar result takes only the first channel, x; the remaining three are dropped. */
template <class T> struct TextureTexel {
  static __device__ __inline__ T make(uint4 t) { return textureChannel<T>(t.x); }
};
/* The vector specializations fill their components from x, y, z and w in that order, one channel
   per component, each through textureChannel with the vector's element type. */
#define QUORVANE_TEXEL1(V, E) \
  template <> struct TextureTexel<V> { \
    static __device__ __inline__ V make(uint4 t) { V v; v.x = textureChannel<E>(t.x); return v; } \
  };
#define QUORVANE_TEXEL2(V, E) \
  template <> struct TextureTexel<V> { \
    static __device__ __inline__ V make(uint4 t) { \
      V v; v.x = textureChannel<E>(t.x); v.y = textureChannel<E>(t.y); return v; \
    } \
  };
#define QUORVANE_TEXEL4(V, E) \
  template <> struct TextureTexel<V> { \
    static __device__ __inline__ V make(uint4 t) { \
      V v; v.x = textureChannel<E>(t.x); v.y = textureChannel<E>(t.y); v.z = textureChannel<E>(t.z); \
      v.w = textureChannel<E>(t.w); return v; \
    } \
  };
/* Token pasting builds the 1-, 2- and 4-component forms of each vector family; the char family
   names signed char as its element, so its channels narrow by the signed rule whether plain char
   is signed or not. */
#define QUORVANE_TEXELS(N, E) QUORVANE_TEXEL1(N##1, E) QUORVANE_TEXEL2(N##2, E) QUORVANE_TEXEL4(N##4, E)
QUORVANE_TEXELS(char, signed char)
QUORVANE_TEXELS(uchar, unsigned char)
QUORVANE_TEXELS(short, short)
QUORVANE_TEXELS(ushort, unsigned short)
QUORVANE_TEXELS(int, int)
QUORVANE_TEXELS(uint, unsigned int)
QUORVANE_TEXELS(float, float)
#undef QUORVANE_TEXELS
#undef QUORVANE_TEXEL4
#undef QUORVANE_TEXEL2
#undef QUORVANE_TEXEL1

/* Each fetch asks for the texture unit when it is instantiated, so that a
   target without one refuses the fetches a program makes and nothing else. */
#ifdef QUORVANE_TEXTURE_FETCHES_UNAVAILABLE
template <class T> struct TextureUnit { static constexpr bool present = false; };
/* The condition depends on T, so the assertion fires only when a fetch is instantiated, and it
   reports the target's own message. */
#define QUORVANE_REQUIRE_TEXTURE_UNIT(T) \
  static_assert(quorvane_device::TextureUnit<T>::present, QUORVANE_TEXTURE_FETCHES_UNAVAILABLE)
#else
/* The no-op assertion keeps the macro a declaration that needs its semicolon on either path. */
#define QUORVANE_REQUIRE_TEXTURE_UNIT(T) static_assert(true, "")
#endif

/* The request is sampled by the target layer into four 32-bit channels, which TextureTexel then
   narrows to T. */
template <class T> __device__ __inline__ T sampleTexture(const TextureRequest& request) {
  QUORVANE_REQUIRE_TEXTURE_UNIT(T);
  return TextureTexel<T>::make(textureSample(request));
}

/* A linear fetch takes a whole texel index and goes straight to the target's load, with no
   sampler, filtering or level. */
template <class T> __device__ __inline__ T fetchLinearTexture(unsigned long long handle, int index) {
  QUORVANE_REQUIRE_TEXTURE_UNIT(T);
  return TextureTexel<T>::make(textureFetchLinear(handle, index));
}

/* Value-initialization zeroes the level and both gradient arrays, so a request that never has them
   set carries zeros; shapes with fewer axes pass 0 for the coordinates they do not use. */
__device__ __inline__ TextureRequest textureRequest(unsigned long long handle, int shape, float x, float y, float z,
                                                    float layer) {
  TextureRequest request = {};
  request.handle = handle;
  request.shape = shape;
  request.x = x;
  request.y = y;
  request.z = z;
  request.layer = layer;
  request.levelMode = textureLevelZero;
  return request;
}

/* The request is taken by value and returned changed, so it chains onto textureRequest without
   touching the caller's copy. */
__device__ __inline__ TextureRequest withLevel(TextureRequest request, float level) {
  request.levelMode = textureLevelGiven;
  request.level = level;
  return request;
}

/* Axes a shape does not have are passed as 0 by the callers below. */
__device__ __inline__ TextureRequest withGradients(TextureRequest request, float dx0, float dx1, float dx2, float dy0,
                                                   float dy1, float dy2) {
  request.levelMode = textureLevelFromGradients;
  request.dx[0] = dx0;
  request.dx[1] = dx1;
  request.dx[2] = dx2;
  request.dy[0] = dy0;
  request.dy[1] = dy1;
  request.dy[2] = dy2;
  return request;
}

/* The face a direction points at and the normalized coordinates on it, by
   the cubemap convention CUDA shares with the graphics APIs. */
__device__ __inline__ TextureRequest cubeFace(unsigned long long handle, float x, float y, float z, int layer) {
  /* The axis of greatest magnitude picks the face; ties go to x, then y, by the >= comparisons. */
  const float ax = __builtin_fabsf(x), ay = __builtin_fabsf(y), az = __builtin_fabsf(z);
  float major, s, t;
  int face;
  if (ax >= ay && ax >= az) {
    face = x >= 0.0f ? 0 : 1;
    major = ax;
    s = x >= 0.0f ? -z : z;
    t = -y;
  } else if (ay >= az) {
    face = y >= 0.0f ? 2 : 3;
    major = ay;
    s = x;
    t = y >= 0.0f ? z : -z;
  } else {
    face = z >= 0.0f ? 4 : 5;
    major = az;
    s = z >= 0.0f ? x : -x;
    t = -y;
  }
  /* s and t lie in [-major, major]; scaling by 0.5 / major and adding 0.5 maps them to [0, 1]. For
     (1, 0.5, -0.25): face 0, major 1, s = 0.25, t = -0.5, giving coordinates (0.625, 0.25). A zero
     direction skips the division, lands on face 0 and samples its centre (0.5, 0.5). */
  const float scale = major > 0.0f ? 0.5f / major : 0.0f;
  /* Each cubemap layer holds six faces, so face 0 of layer 2 is array slice 12. */
  return textureRequest(handle, textureShapeCubeFace, s * scale + 0.5f, t * scale + 0.5f, 0.0f,
                        (float)(face + 6 * layer));
}

} /* namespace quorvane_device */

/* Every public fetch is a static, always-inlined template on its result type, so the caller
   chooses T explicitly, as in tex2D<float4>. */
#define QUORVANE_DEVICE_TEXTURE template <class T> static __device__ __inline__ __attribute__((always_inline))
/* The form that writes through result forwards to the value-returning overload of the same name.
   The parameter and argument lists each begin with QUORVANE_COMMA, because a literal comma would
   split the macro argument. */
#define QUORVANE_TEXTURE_INTO(name, parameters, arguments) \
  template <class T> static __device__ __inline__ void name(T* result, cudaTextureObject_t texObject parameters) { \
    *result = name<T>(texObject arguments); \
  }
#define QUORVANE_COMMA ,

/* Linear memory, by texel index: indices outside the texture read 0. */
QUORVANE_DEVICE_TEXTURE T tex1Dfetch(cudaTextureObject_t texObject, int x) {
  /* The descriptor block's address is the texture object itself, passed on as the handle. */
  return quorvane_device::fetchLinearTexture<T>(texObject, x);
}
QUORVANE_TEXTURE_INTO(tex1Dfetch, QUORVANE_COMMA int x, QUORVANE_COMMA x)

QUORVANE_DEVICE_TEXTURE T tex1D(cudaTextureObject_t texObject, float x) {
  /* One-dimensional sampling leaves y, z and the layer at zero, and the sample is taken at level
     zero. */
  return quorvane_device::sampleTexture<T>(
      quorvane_device::textureRequest(texObject, quorvane_device::textureShape1D, x, 0.0f, 0.0f, 0.0f));
}
QUORVANE_TEXTURE_INTO(tex1D, QUORVANE_COMMA float x, QUORVANE_COMMA x)
QUORVANE_DEVICE_TEXTURE T tex2D(cudaTextureObject_t texObject, float x, float y) {
  return quorvane_device::sampleTexture<T>(
      quorvane_device::textureRequest(texObject, quorvane_device::textureShape2D, x, y, 0.0f, 0.0f));
}
QUORVANE_TEXTURE_INTO(tex2D, QUORVANE_COMMA float x QUORVANE_COMMA float y, QUORVANE_COMMA x QUORVANE_COMMA y)
QUORVANE_DEVICE_TEXTURE T tex3D(cudaTextureObject_t texObject, float x, float y, float z) {
  return quorvane_device::sampleTexture<T>(
      quorvane_device::textureRequest(texObject, quorvane_device::textureShape3D, x, y, z, 0.0f));
}
QUORVANE_TEXTURE_INTO(tex3D, QUORVANE_COMMA float x QUORVANE_COMMA float y QUORVANE_COMMA float z,
                      QUORVANE_COMMA x QUORVANE_COMMA y QUORVANE_COMMA z)
QUORVANE_DEVICE_TEXTURE T tex1DLayered(cudaTextureObject_t texObject, float x, int layer) {
  /* The layer index travels as a float, the form in which the target hands it to the array sample
     instructions. */
  return quorvane_device::sampleTexture<T>(
      quorvane_device::textureRequest(texObject, quorvane_device::textureShape1DLayered, x, 0.0f, 0.0f, (float)layer));
}
QUORVANE_TEXTURE_INTO(tex1DLayered, QUORVANE_COMMA float x QUORVANE_COMMA int layer, QUORVANE_COMMA x QUORVANE_COMMA layer)
QUORVANE_DEVICE_TEXTURE T tex2DLayered(cudaTextureObject_t texObject, float x, float y, int layer) {
  return quorvane_device::sampleTexture<T>(
      quorvane_device::textureRequest(texObject, quorvane_device::textureShape2DLayered, x, y, 0.0f, (float)layer));
}
QUORVANE_TEXTURE_INTO(tex2DLayered, QUORVANE_COMMA float x QUORVANE_COMMA float y QUORVANE_COMMA int layer,
                      QUORVANE_COMMA x QUORVANE_COMMA y QUORVANE_COMMA layer)
QUORVANE_DEVICE_TEXTURE T texCubemap(cudaTextureObject_t texObject, float x, float y, float z) {
  /* An unlayered cubemap uses layer 0, so the slice is the face index alone. */
  return quorvane_device::sampleTexture<T>(quorvane_device::cubeFace(texObject, x, y, z, 0));
}
QUORVANE_TEXTURE_INTO(texCubemap, QUORVANE_COMMA float x QUORVANE_COMMA float y QUORVANE_COMMA float z,
                      QUORVANE_COMMA x QUORVANE_COMMA y QUORVANE_COMMA z)
QUORVANE_DEVICE_TEXTURE T texCubemapLayered(cudaTextureObject_t texObject, float x, float y, float z, int layer) {
  /* Layered cubemaps address slice face + 6 * layer through cubeFace. */
  return quorvane_device::sampleTexture<T>(quorvane_device::cubeFace(texObject, x, y, z, layer));
}

/* An explicit mipmap level. */
QUORVANE_DEVICE_TEXTURE T tex1DLod(cudaTextureObject_t texObject, float x, float level) {
  /* The Lod forms build the same request as their level-zero twins, then switch it to the given
     level. */
  return quorvane_device::sampleTexture<T>(quorvane_device::withLevel(
      quorvane_device::textureRequest(texObject, quorvane_device::textureShape1D, x, 0.0f, 0.0f, 0.0f), level));
}
QUORVANE_DEVICE_TEXTURE T tex2DLod(cudaTextureObject_t texObject, float x, float y, float level) {
  return quorvane_device::sampleTexture<T>(quorvane_device::withLevel(
      quorvane_device::textureRequest(texObject, quorvane_device::textureShape2D, x, y, 0.0f, 0.0f), level));
}
QUORVANE_DEVICE_TEXTURE T tex3DLod(cudaTextureObject_t texObject, float x, float y, float z, float level) {
  return quorvane_device::sampleTexture<T>(quorvane_device::withLevel(
      quorvane_device::textureRequest(texObject, quorvane_device::textureShape3D, x, y, z, 0.0f), level));
}
QUORVANE_DEVICE_TEXTURE T tex1DLayeredLod(cudaTextureObject_t texObject, float x, int layer, float level) {
  return quorvane_device::sampleTexture<T>(quorvane_device::withLevel(
      quorvane_device::textureRequest(texObject, quorvane_device::textureShape1DLayered, x, 0.0f, 0.0f, (float)layer),
      level));
}
QUORVANE_DEVICE_TEXTURE T tex2DLayeredLod(cudaTextureObject_t texObject, float x, float y, int layer, float level) {
  return quorvane_device::sampleTexture<T>(quorvane_device::withLevel(
      quorvane_device::textureRequest(texObject, quorvane_device::textureShape2DLayered, x, y, 0.0f, (float)layer),
      level));
}
QUORVANE_DEVICE_TEXTURE T texCubemapLod(cudaTextureObject_t texObject, float x, float y, float z, float level) {
  /* The cubemap's face and its coordinates are found first; the level then applies to that face's
     slice. */
  return quorvane_device::sampleTexture<T>(quorvane_device::withLevel(quorvane_device::cubeFace(texObject, x, y, z, 0), level));
}

/* A level chosen from the coordinates' derivatives. */
QUORVANE_DEVICE_TEXTURE T tex1DGrad(cudaTextureObject_t texObject, float x, float dPdx, float dPdy) {
  /* The x and y derivatives fill only the first axis of each gradient; the other two stay 0. */
  return quorvane_device::sampleTexture<T>(quorvane_device::withGradients(
      quorvane_device::textureRequest(texObject, quorvane_device::textureShape1D, x, 0.0f, 0.0f, 0.0f), dPdx, 0.0f,
      0.0f, dPdy, 0.0f, 0.0f));
}
QUORVANE_DEVICE_TEXTURE T tex2DGrad(cudaTextureObject_t texObject, float x, float y, float2 dPdx, float2 dPdy) {
  return quorvane_device::sampleTexture<T>(quorvane_device::withGradients(
      quorvane_device::textureRequest(texObject, quorvane_device::textureShape2D, x, y, 0.0f, 0.0f), dPdx.x, dPdx.y,
      0.0f, dPdy.x, dPdy.y, 0.0f));
}
/* Only x, y and z of each float4 derivative are used; w is dropped. */
QUORVANE_DEVICE_TEXTURE T tex3DGrad(cudaTextureObject_t texObject, float x, float y, float z, float4 dPdx,
                                    float4 dPdy) {
  return quorvane_device::sampleTexture<T>(quorvane_device::withGradients(
      quorvane_device::textureRequest(texObject, quorvane_device::textureShape3D, x, y, z, 0.0f), dPdx.x, dPdx.y,
      dPdx.z, dPdy.x, dPdy.y, dPdy.z));
}
QUORVANE_DEVICE_TEXTURE T tex1DLayeredGrad(cudaTextureObject_t texObject, float x, int layer, float dPdx, float dPdy) {
  return quorvane_device::sampleTexture<T>(quorvane_device::withGradients(
      quorvane_device::textureRequest(texObject, quorvane_device::textureShape1DLayered, x, 0.0f, 0.0f, (float)layer),
      dPdx, 0.0f, 0.0f, dPdy, 0.0f, 0.0f));
}
/* The layer takes no derivative; only the two spatial axes carry gradients. */
QUORVANE_DEVICE_TEXTURE T tex2DLayeredGrad(cudaTextureObject_t texObject, float x, float y, int layer, float2 dPdx,
                                           float2 dPdy) {
  return quorvane_device::sampleTexture<T>(quorvane_device::withGradients(
      quorvane_device::textureRequest(texObject, quorvane_device::textureShape2DLayered, x, y, 0.0f, (float)layer),
      dPdx.x, dPdx.y, 0.0f, dPdy.x, dPdy.y, 0.0f));
}

#undef QUORVANE_REQUIRE_TEXTURE_UNIT
#undef QUORVANE_COMMA
#undef QUORVANE_TEXTURE_INTO
#undef QUORVANE_DEVICE_TEXTURE

#endif /* QUORVANE_CUDA_BITS_DEVICE_TEXTURE_H */
