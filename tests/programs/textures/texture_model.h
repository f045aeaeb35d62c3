// A host model of CUDA's texture sampling for the texture-fetch program:
// texels by class and channel count, address modes (wrap and mirror only
// with normalized coordinates), point and linear filtering with normalized
// and unnormalized coordinates, and the tolerance of the 8-bit fixed-point
// filter weights.
#pragma once

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <vector>

/// A texel format as a test creates it.
struct TexelFormat {
  int bits;                   // per channel
  cudaChannelFormatKind kind;
  int channels;
  bool normalizedRead;

  int bytes() const { return bits / 8 * channels; }
  cudaChannelFormatDesc desc() const {
    return cudaCreateChannelDesc(bits, channels >= 2 ? bits : 0, channels >= 3 ? bits : 0, channels >= 4 ? bits : 0,
                                 kind);
  }
  bool returnsFloat() const { return kind == cudaChannelFormatKindFloat || normalizedRead; }
};

inline float halfBitsToFloat(uint16_t h) {
  _Float16 value;
  memcpy(&value, &h, sizeof value);
  return (float)value;
}

/// Channel `c` of a texel's bytes as the fetch returns it: a float for
/// float and normalized reads, else the integer's 32 bits.
inline uint32_t channelValue(const TexelFormat& f, const uint8_t* texel, int c) {
  uint32_t raw = 0;
  memcpy(&raw, texel + c * f.bits / 8, f.bits / 8);
  const bool isSigned = f.kind == cudaChannelFormatKindSigned;
  const int32_t extended = f.bits == 32 ? (int32_t)raw : (int32_t)(raw << (32 - f.bits)) >> (32 - f.bits);
  float value;
  if (f.kind == cudaChannelFormatKindFloat) {
    if (f.bits == 32) return raw;
    value = halfBitsToFloat((uint16_t)raw);
  } else if (f.normalizedRead) {
    const double top = f.bits == 8 ? 255.0 : 65535.0;
    value = isSigned ? std::max((float)extended / (float)(top / 2 - 0.5), -1.0f) : (float)raw / (float)top;
  } else {
    return isSigned ? (uint32_t)extended : raw;
  }
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline float asFloat(uint32_t bits) {
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

/// An image of float texels (the channels as the fetch converts them), with
/// the sampling rules of CUDA.
struct FloatImage {
  int width = 1, height = 1, depth = 1;
  int channels = 1;
  /// channel c of texel (x, y, z), every index in range.
  std::function<float(int x, int y, int z, int c)> texel;
};

struct Sampler {
  cudaTextureAddressMode mode[3] = {cudaAddressModeClamp, cudaAddressModeClamp, cudaAddressModeClamp};
  bool linear = false;
  bool normalized = false;
  float border[4] = {0, 0, 0, 0};
};

/// Index `i` of an axis of `n` texels under `mode`; false for the border.
inline bool addressIndex(cudaTextureAddressMode mode, int i, int n, int& out) {
  switch (mode) {
  case cudaAddressModeWrap: out = ((i % n) + n) % n; return true;
  case cudaAddressModeMirror: {
    const int m = ((i % (2 * n)) + 2 * n) % (2 * n);
    out = m < n ? m : 2 * n - 1 - m;
    return true;
  }
  case cudaAddressModeBorder:
    out = i;
    return i >= 0 && i < n;
  default: out = std::min(std::max(i, 0), n - 1); return true;
  }
}

/// The mode an axis samples by: CUDA wraps and mirrors normalized
/// coordinates only, and clamps unnormalized ones under those modes.
inline cudaTextureAddressMode samplingMode(const Sampler& s, int axis) {
  const cudaTextureAddressMode mode = s.mode[axis];
  if (!s.normalized && (mode == cudaAddressModeWrap || mode == cudaAddressModeMirror)) return cudaAddressModeClamp;
  return mode;
}

/// A sample's value and how far the GPU's may be from it.
struct Expected {
  float value[4] = {0, 0, 0, 0};
  float tolerance = 1e-6f;
};

/// The sample at (u, v, w) in the image's own coordinates (normalized or
/// texels), `dimensions` 1 to 3.
inline Expected sampleModel(const FloatImage& image, const Sampler& s, int dimensions, float u, float v, float w) {
  const int size[3] = {image.width, image.height, image.depth};
  const float coordinate[3] = {u, v, w};
  int first[3] = {0, 0, 0};
  float fraction[3] = {0, 0, 0};
  for (int a = 0; a < dimensions; ++a) {
    float c = s.normalized ? coordinate[a] * (float)size[a] : coordinate[a];
    if (s.linear) c -= 0.5f;
    first[a] = (int)floorf(c);
    fraction[a] = s.linear ? c - floorf(c) : 0.0f;
  }
  Expected e;
  float low[4] = {1e30f, 1e30f, 1e30f, 1e30f}, high[4] = {-1e30f, -1e30f, -1e30f, -1e30f};
  const int corners = s.linear ? 1 << dimensions : 1;
  for (int corner = 0; corner < corners; ++corner) {
    float weight = 1.0f;
    int index[3] = {0, 0, 0};
    bool inside = true;
    for (int a = 0; a < dimensions; ++a) {
      const int step = corner >> a & 1;
      weight *= step ? fraction[a] : 1.0f - fraction[a];
      inside &= addressIndex(samplingMode(s, a), first[a] + step, size[a], index[a]);
    }
    for (int c = 0; c < 4; ++c) {
      const float t = c >= image.channels ? 0.0f : inside ? image.texel(index[0], index[1], index[2], c) : s.border[c];
      e.value[c] += weight * t;
      low[c] = std::min(low[c], t);
      high[c] = std::max(high[c], t);
    }
  }
  if (s.linear) {
    // Weights are quantized to 1/256 on each axis.
    float spread = 0;
    for (int c = 0; c < 4; ++c) spread = std::max(spread, high[c] - low[c]);
    e.tolerance = spread * (float)dimensions / 256.0f + 1e-5f;
  }
  return e;
}
