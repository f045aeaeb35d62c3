// Texture fetches in device code through texture objects, each fetched
// value against a host model of CUDA's sampling: linear memory in every
// texel class and channel count (also folded into rows when it is wider
// than an image), pitched 2D memory, 1D, 2D, 3D, layered and cubemap arrays
// and a mipmapped array, with each address mode, both filter modes,
// normalized and unnormalized coordinates, normalized reads and border
// colours; with texture_pitches.cu, pitched 2D memory at the row pitches
// each generation can and cannot give. Run on one GPU of each generation
// (named on its command line), it checks the descriptors the runtime
// encodes for that generation.
#include <cuda.h>
#include <cuda_runtime.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "texture_model.h"
#include "texture_program.h"

// Kernels: every fetch returns the four channels' bits, so that one kernel
// serves textures of every class (the host knows which are floats).
__global__ void fetchLinear(cudaTextureObject_t texture, int first, int count, uint4* out) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < count) out[i] = tex1Dfetch<uint4>(texture, first + i);
}

__global__ void sample(cudaTextureObject_t texture, int shape, const float4* at, int count, uint4* out) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= count) return;
  const float4 c = at[i];
  switch (shape) {
  case 1: out[i] = tex1D<uint4>(texture, c.x); break;
  case 2: out[i] = tex2D<uint4>(texture, c.x, c.y); break;
  case 3: out[i] = tex3D<uint4>(texture, c.x, c.y, c.z); break;
  case 4: out[i] = tex1DLayered<uint4>(texture, c.x, (int)c.w); break;
  case 5: out[i] = tex2DLayered<uint4>(texture, c.x, c.y, (int)c.w); break;
  case 6: out[i] = texCubemap<uint4>(texture, c.x, c.y, c.z); break;
  case 7: out[i] = tex2DLod<uint4>(texture, c.x, c.y, c.w); break;
  case 8: out[i] = tex2DGrad<uint4>(texture, c.x, c.y, make_float2(c.w, 0.0f), make_float2(0.0f, c.w)); break;
  }
}

// The templates' element conversions, in both forms.
__global__ void typedFetchKernel(cudaTextureObject_t bytes4, cudaTextureObject_t shorts2, cudaTextureObject_t floats,
                             int* out) {
  const char4 c = tex1Dfetch<char4>(bytes4, 1);
  const ushort2 s = tex1Dfetch<ushort2>(shorts2, 1);
  float f = 0.0f;
  tex2D(&f, floats, 2.5f, 0.5f);
  const float2 g = tex2D<float2>(floats, 2.5f, 0.5f);
  out[0] = c.x;
  out[1] = c.w;
  out[2] = s.x;
  out[3] = s.y;
  out[4] = __float_as_int(f);
  out[5] = __float_as_int(g.x);
  out[6] = __float_as_int(g.y);
  out[7] = tex1Dfetch<unsigned char>(bytes4, 1);
}

namespace {

std::vector<uint8_t> patternBytes(size_t count, unsigned seed) {
  std::vector<uint8_t> bytes(count);
  unsigned state = seed * 2654435761u + 1;
  for (uint8_t& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = (uint8_t)(state >> 16);
  }
  return bytes;
}

/// Half and float texels must be finite: their bytes are made from small
/// numbers.
void makeFloatsFinite(const TexelFormat& f, std::vector<uint8_t>& bytes) {
  if (f.kind != cudaChannelFormatKindFloat) return;
  for (size_t at = 0; at + f.bits / 8 <= bytes.size(); at += f.bits / 8) {
    const float value = (float)(bytes[at] % 97) / 8.0f - 6.0f;
    if (f.bits == 32) {
      memcpy(&bytes[at], &value, 4);
    } else {
      const _Float16 half = (_Float16)value;
      memcpy(&bytes[at], &half, 2);
    }
  }
}

uint4* deviceOut(int count) {
  uint4* out = nullptr;
  CHECK(cudaMalloc(&out, sizeof(uint4) * count));
  return out;
}

std::vector<uint4> run(cudaTextureObject_t texture, int shape, const std::vector<float4>& at) {
  float4* deviceAt = nullptr;
  CHECK(cudaMalloc(&deviceAt, sizeof(float4) * at.size()));
  CHECK(cudaMemcpy(deviceAt, at.data(), sizeof(float4) * at.size(), cudaMemcpyHostToDevice));
  uint4* out = deviceOut((int)at.size());
  sample<<<1, (unsigned)at.size()>>>(texture, shape, deviceAt, (int)at.size(), out);
  CHECK(cudaGetLastError());
  std::vector<uint4> result(at.size());
  CHECK(cudaMemcpy(result.data(), out, sizeof(uint4) * at.size(), cudaMemcpyDeviceToHost));
  CHECK(cudaFree(deviceAt));
  CHECK(cudaFree(out));
  return result;
}

uint32_t channelOf(const uint4& v, int c) { return c == 0 ? v.x : c == 1 ? v.y : c == 2 ? v.z : v.w; }

void compareSamples(const char* what, const std::vector<uint4>& got, const std::vector<Expected>& expected) {
  for (size_t i = 0; i < got.size(); ++i)
    for (int c = 0; c < 4; ++c)
      expectNear(what, (int)i, c, asFloat(channelOf(got[i], c)), expected[i].value[c], expected[i].tolerance);
}

cudaTextureObject_t makeTexture(const cudaResourceDesc& resource, const Sampler& s, bool normalizedRead = false,
                                float maxLevel = 0.0f, bool linearMip = false) {
  cudaTextureDesc texture = {};
  for (int a = 0; a < 3; ++a) texture.addressMode[a] = s.mode[a];
  texture.filterMode = s.linear ? cudaFilterModeLinear : cudaFilterModePoint;
  texture.readMode = normalizedRead ? cudaReadModeNormalizedFloat : cudaReadModeElementType;
  texture.normalizedCoords = s.normalized;
  for (int c = 0; c < 4; ++c) texture.borderColor[c] = s.border[c];
  texture.maxMipmapLevelClamp = maxLevel;
  texture.mipmapFilterMode = linearMip ? cudaFilterModeLinear : cudaFilterModePoint;
  cudaTextureObject_t object = 0;
  CHECK(cudaCreateTextureObject(&object, &resource, &texture, nullptr));
  return object;
}

// Linear memory: every class and channel count the runtime takes, read by
// index, indices before and after the texture reading 0.
void linearMemory() {
  std::vector<TexelFormat> formats;
  for (int bits : {8, 16, 32})
    for (cudaChannelFormatKind kind : {cudaChannelFormatKindUnsigned, cudaChannelFormatKindSigned}) {
      for (int channels : {1, 2, 4}) {
        formats.push_back({bits, kind, channels, false});
        if (bits < 32) formats.push_back({bits, kind, channels, true});
      }
      if (bits == 32) formats.push_back({bits, kind, 3, false});
    }
  for (int bits : {16, 32})
    for (int channels : {1, 2, 4}) formats.push_back({bits, cudaChannelFormatKindFloat, channels, false});
  formats.push_back({32, cudaChannelFormatKindFloat, 3, false});

  const int texels = 37, first = -2, count = texels + 4;
  uint4* out = deviceOut(count);
  unsigned seed = 1;
  for (const TexelFormat& f : formats) {
    std::vector<uint8_t> bytes = patternBytes((size_t)texels * f.bytes(), seed++);
    makeFloatsFinite(f, bytes);
    void* data = nullptr;
    CHECK(cudaMalloc(&data, bytes.size()));
    CHECK(cudaMemcpy(data, bytes.data(), bytes.size(), cudaMemcpyHostToDevice));
    cudaResourceDesc resource = {};
    resource.resType = cudaResourceTypeLinear;
    resource.res.linear.devPtr = data;
    resource.res.linear.desc = f.desc();
    resource.res.linear.sizeInBytes = bytes.size();
    const cudaTextureObject_t texture = makeTexture(resource, Sampler{}, f.normalizedRead);
    fetchLinear<<<1, count>>>(texture, first, count, out);
    std::vector<uint4> got(count);
    CHECK(cudaMemcpy(got.data(), out, sizeof(uint4) * count, cudaMemcpyDeviceToHost));
    char what[64];
    snprintf(what, sizeof what, "linear %d-bit kind %d x%d%s", f.bits, (int)f.kind, f.channels,
             f.normalizedRead ? " normalized" : "");
    for (int i = 0; i < count; ++i) {
      const int index = first + i;
      for (int c = 0; c < 4; ++c) {
        const bool inside = index >= 0 && index < texels && c < f.channels;
        expectBits(what, index, c, channelOf(got[i], c),
                   inside ? channelValue(f, &bytes[(size_t)index * f.bytes()], c) : 0);
      }
    }
    CHECK(cudaDestroyTextureObject(texture));
    CHECK(cudaFree(data));
  }
  CHECK(cudaFree(out));
}

// A linear texture wider than an image is folded into rows; the fetch by
// index reaches past the first row and stops at the texture's end.
void foldedLinearMemory() {
  const int texels = 100000;
  std::vector<float> values(texels);
  for (int i = 0; i < texels; ++i) values[i] = (float)i * 0.5f;
  float* data = nullptr;
  CHECK(cudaMalloc(&data, sizeof(float) * texels));
  CHECK(cudaMemcpy(data, values.data(), sizeof(float) * texels, cudaMemcpyHostToDevice));
  cudaResourceDesc resource = {};
  resource.resType = cudaResourceTypeLinear;
  resource.res.linear.devPtr = data;
  resource.res.linear.desc = cudaCreateChannelDesc<float>();
  resource.res.linear.sizeInBytes = sizeof(float) * texels;
  const cudaTextureObject_t texture = makeTexture(resource, Sampler{});
  const int indices[] = {0, 16383, 16384, 50001, 99999, 100000, 100001};
  uint4* out = deviceOut(1);
  for (int index : indices) {
    fetchLinear<<<1, 1>>>(texture, index, 1, out);
    uint4 got;
    CHECK(cudaMemcpy(&got, out, sizeof got, cudaMemcpyDeviceToHost));
    expectNear("folded linear", index, 0, asFloat(got.x), index < texels ? values[index] : 0.0f, 0.0f);
  }
  CHECK(cudaDestroyTextureObject(texture));
  CHECK(cudaFree(out));
  CHECK(cudaFree(data));
}

/// Coordinates around and beyond an axis of `n` texels.
std::vector<float> coordinatesAcross(int n, bool normalized) {
  std::vector<float> at;
  for (float t = -1.7f; t <= (float)n + 1.7f; t += 0.37f) at.push_back(normalized ? t / (float)n : t);
  return at;
}

// A 1D array of floats: each address mode with each filter, with
// normalized and unnormalized coordinates (which CUDA clamps under wrap and
// mirror).
void addressModes1D() {
  const int width = 11;
  std::vector<float> values(width);
  for (int i = 0; i < width; ++i) values[i] = (float)((i * 7) % 11) - 3.0f;
  cudaChannelFormatDesc desc = cudaCreateChannelDesc<float>();
  cudaArray_t array = nullptr;
  CHECK(cudaMallocArray(&array, &desc, width, 0));
  CHECK(cudaMemcpy2DToArray(array, 0, 0, values.data(), sizeof(float) * width, sizeof(float) * width, 1,
                            cudaMemcpyHostToDevice));
  cudaResourceDesc resource = {};
  resource.resType = cudaResourceTypeArray;
  resource.res.array.array = array;
  FloatImage image;
  image.width = width;
  image.texel = [&](int x, int, int, int) { return values[x]; };
  for (cudaTextureAddressMode mode : {cudaAddressModeWrap, cudaAddressModeClamp, cudaAddressModeMirror,
                                      cudaAddressModeBorder})
    for (bool linear : {false, true})
      for (bool normalized : {true, false}) {
        Sampler s;
        s.mode[0] = mode;
        s.linear = linear;
        s.normalized = normalized;
        s.border[0] = 2.5f;
        const cudaTextureObject_t texture = makeTexture(resource, s);
        std::vector<float4> at;
        std::vector<Expected> expected;
        for (float u : coordinatesAcross(width, normalized)) {
          at.push_back(make_float4(u, 0, 0, 0));
          expected.push_back(sampleModel(image, s, 1, u, 0, 0));
        }
        char what[64];
        snprintf(what, sizeof what, "1D mode %d %s %s", (int)mode, linear ? "linear" : "point",
                 normalized ? "normalized" : "texels");
        compareSamples(what, run(texture, 1, at), expected);
        CHECK(cudaDestroyTextureObject(texture));
      }
  CHECK(cudaFreeArray(array));
}

/// `values`, rows of `width`, copied into memory from cudaMallocPitch, as
/// a resource (whose memory the caller frees).
template <typename T> cudaResourceDesc pitchedCopy(const std::vector<T>& values, int width, int height) {
  void* data = nullptr;
  size_t pitch = 0;
  CHECK(cudaMallocPitch(&data, &pitch, sizeof(T) * width, height));
  CHECK(cudaMemcpy2D(data, pitch, values.data(), sizeof(T) * width, sizeof(T) * width, height,
                     cudaMemcpyHostToDevice));
  return pitchedResource(data, cudaCreateChannelDesc<T>(), width, height, pitch);
}

// Pitched 2D memory of float2 texels.
void pitched2D() {
  const int width = 50, height = 7;
  std::vector<float2> values((size_t)width * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      values[(size_t)y * width + x] = make_float2((float)(x % 13) + 0.25f * (float)y, (float)(y * 3 - x % 5));
  const cudaResourceDesc resource = pitchedCopy(values, width, height);
  FloatImage image;
  image.width = width;
  image.height = height;
  image.channels = 2;
  image.texel = [&](int x, int y, int, int c) {
    const float2 v = values[(size_t)y * width + x];
    return c == 0 ? v.x : v.y;
  };
  for (bool linear : {false, true})
    for (cudaTextureAddressMode mode : {cudaAddressModeClamp, cudaAddressModeBorder, cudaAddressModeWrap}) {
      Sampler s;
      s.mode[0] = s.mode[1] = mode;
      s.linear = linear;
      s.normalized = mode == cudaAddressModeWrap;
      s.border[0] = -1.5f;
      s.border[1] = 4.0f;
      const cudaTextureObject_t texture = makeTexture(resource, s);
      std::vector<float4> at;
      std::vector<Expected> expected;
      for (float v : {-0.6f, 0.5f, 2.3f, 6.9f, 7.8f})
        for (float u : {-1.2f, 0.0f, 3.7f, 25.5f, 49.2f, 51.0f}) {
          const float su = s.normalized ? u / width : u, sv = s.normalized ? v / height : v;
          at.push_back(make_float4(su, sv, 0, 0));
          expected.push_back(sampleModel(image, s, 2, su, sv, 0));
        }
      char what[64];
      snprintf(what, sizeof what, "pitched 2D mode %d %s", (int)mode, linear ? "linear" : "point");
      compareSamples(what, run(texture, 2, at), expected);
      CHECK(cudaDestroyTextureObject(texture));
    }
  CHECK(cudaFree(resource.res.pitch2D.devPtr));
}

/// The texture of pitched floats under `texture` (unnormalized) through the
/// driver API.
cudaTextureObject_t driverTexture(const cudaResourceDesc& resource, const cudaTextureDesc& texture) {
  const CUDA_RESOURCE_DESC floats = driverResource(resource, CU_AD_FORMAT_FLOAT, 1);
  CUDA_TEXTURE_DESC driverDesc = {};
  for (int a = 0; a < 3; ++a) driverDesc.addressMode[a] = (CUaddress_mode)texture.addressMode[a];
  driverDesc.filterMode = (CUfilter_mode)texture.filterMode;
  CUtexObject object = 0;
  if (cuTexObjectCreate(&object, &floats, &driverDesc, nullptr) != CUDA_SUCCESS) {
    printf("cuTexObjectCreate failed\n");
    exit(1);
  }
  return object;
}

// Texture references are what some of these cases are about.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
/// The texture object a reference bound to `resource` under `texture`
/// holds (in bytes 64 to 71 of the reference); `reference` stays bound.
cudaTextureObject_t referenceTexture(textureReference& reference, const cudaResourceDesc& resource,
                                     const cudaTextureDesc& texture) {
  reference = textureReference{};
  reference.normalized = texture.normalizedCoords;
  reference.filterMode = texture.filterMode;
  for (int a = 0; a < 3; ++a) reference.addressMode[a] = texture.addressMode[a];
  const auto& pitched = resource.res.pitch2D;
  CHECK(cudaBindTexture2D(nullptr, &reference, pitched.devPtr, &pitched.desc, pitched.width, pitched.height,
                          pitched.pitchInBytes));
  cudaTextureObject_t object = 0;
  memcpy(&object, reinterpret_cast<const char*>(&reference) + 64, sizeof object);
  return object;
}

// Unnormalized coordinates under wrap and mirror clamp, as CUDA has it, in
// texture objects of both APIs and in texture references: an 8 x 4 float
// texture read left, right, above and below its texels.
void unnormalizedRepeatsClamp() {
  const int width = 8, height = 4;
  std::vector<float> values((size_t)width * height);
  for (int i = 0; i < width * height; ++i) values[i] = (float)(i % width + 10 * (i / width));
  const cudaResourceDesc resource = pitchedCopy(values, width, height);
  FloatImage image;
  image.width = width;
  image.height = height;
  image.texel = [&](int x, int y, int, int) { return values[(size_t)y * width + x]; };
  const float2 points[] = {{-1.5f, 0.5f}, {9.5f, 0.5f}, {3.5f, -2.5f}, {3.5f, 6.5f}, {-0.3f, 1.2f}, {8.4f, 3.9f},
                           {-20.0f, 30.0f}};
  const char* const apis[] = {"runtime object", "driver object", "reference"};
  for (cudaTextureAddressMode mode : {cudaAddressModeWrap, cudaAddressModeMirror})
    for (bool linear : {false, true})
      for (int api = 0; api < 3; ++api) {
        Sampler s;
        s.mode[0] = s.mode[1] = mode;
        s.linear = linear;
        cudaTextureDesc texture = {};
        texture.addressMode[0] = texture.addressMode[1] = mode;
        texture.filterMode = linear ? cudaFilterModeLinear : cudaFilterModePoint;
        textureReference reference;
        cudaTextureObject_t object = 0;
        switch (api) {
        case 0: CHECK(cudaCreateTextureObject(&object, &resource, &texture, nullptr)); break;
        case 1: object = driverTexture(resource, texture); break;
        case 2: object = referenceTexture(reference, resource, texture); break;
        }
        std::vector<float4> at;
        std::vector<Expected> expected;
        for (const float2& p : points) {
          at.push_back(make_float4(p.x, p.y, 0, 0));
          expected.push_back(sampleModel(image, s, 2, p.x, p.y, 0));
        }
        char what[96];
        snprintf(what, sizeof what, "unnormalized 2D mode %d %s, %s", (int)mode, linear ? "linear" : "point",
                 apis[api]);
        compareSamples(what, run(object, 2, at), expected);
        if (api == 2)
          CHECK(cudaUnbindTexture(&reference));
        else
          CHECK(cudaDestroyTextureObject(object));
      }
  CHECK(cudaFree(resource.res.pitch2D.devPtr));
}
#pragma clang diagnostic pop

/// A CUDA array holding `bytes`, rows of `width` texels.
cudaArray_t arrayOf(const TexelFormat& f, int width, int height, int depth, unsigned flags,
                    const std::vector<uint8_t>& bytes) {
  const cudaChannelFormatDesc desc = f.desc();
  cudaArray_t array = nullptr;
  CHECK(cudaMalloc3DArray(&array, &desc, make_cudaExtent(width, height, depth), flags));
  cudaMemcpy3DParms copy = {};
  copy.srcPtr = make_cudaPitchedPtr(const_cast<uint8_t*>(bytes.data()), (size_t)width * f.bytes(), width,
                                    height == 0 ? 1 : height);
  copy.dstArray = array;
  copy.extent = make_cudaExtent(width, height == 0 ? 1 : height, depth == 0 ? 1 : depth);
  copy.kind = cudaMemcpyHostToDevice;
  CHECK(cudaMemcpy3D(&copy));
  return array;
}

cudaResourceDesc arrayResource(cudaArray_t array) {
  cudaResourceDesc resource = {};
  resource.resType = cudaResourceTypeArray;
  resource.res.array.array = array;
  return resource;
}

FloatImage imageOf(const TexelFormat& f, int width, int height, int depth, const std::vector<uint8_t>& bytes) {
  FloatImage image;
  image.width = width;
  image.height = height == 0 ? 1 : height;
  image.depth = depth == 0 ? 1 : depth;
  image.channels = f.channels;
  image.texel = [f, width, image, &bytes](int x, int y, int z, int c) {
    const size_t at = (((size_t)z * image.height + y) * width + x) * f.bytes();
    return asFloat(channelValue(f, &bytes[at], c));
  };
  return image;
}

// 2D arrays: 8-bit texels read normalized with linear filtering and
// wrapping, 16-bit ones read as integers, floats with a border colour.
void arrays2D() {
  const int width = 9, height = 5;
  {
    const TexelFormat f{8, cudaChannelFormatKindUnsigned, 4, true};
    const std::vector<uint8_t> bytes = patternBytes((size_t)width * height * f.bytes(), 41);
    const cudaArray_t array = arrayOf(f, width, height, 0, 0, bytes);
    const FloatImage image = imageOf(f, width, height, 0, bytes);
    for (bool linear : {false, true}) {
      Sampler s;
      s.mode[0] = s.mode[1] = cudaAddressModeWrap;
      s.linear = linear;
      s.normalized = true;
      const cudaTextureObject_t texture = makeTexture(arrayResource(array), s, true);
      std::vector<float4> at;
      std::vector<Expected> expected;
      for (float v : {-0.31f, 0.12f, 0.5f, 0.93f, 1.41f})
        for (float u : {-0.52f, 0.05f, 0.33f, 0.77f, 1.24f}) {
          at.push_back(make_float4(u, v, 0, 0));
          expected.push_back(sampleModel(image, s, 2, u, v, 0));
        }
      compareSamples(linear ? "2D uchar4 normalized linear" : "2D uchar4 normalized point", run(texture, 2, at),
                     expected);
      CHECK(cudaDestroyTextureObject(texture));
    }
    CHECK(cudaFreeArray(array));
  }
  {
    const TexelFormat f{16, cudaChannelFormatKindSigned, 2, false};
    const std::vector<uint8_t> bytes = patternBytes((size_t)width * height * f.bytes(), 43);
    const cudaArray_t array = arrayOf(f, width, height, 0, 0, bytes);
    Sampler s;
    const cudaTextureObject_t texture = makeTexture(arrayResource(array), s);
    std::vector<float4> at;
    for (int y = -1; y <= height; ++y)
      for (int x = -1; x <= width; ++x) at.push_back(make_float4((float)x + 0.5f, (float)y + 0.5f, 0, 0));
    const std::vector<uint4> got = run(texture, 2, at);
    for (size_t i = 0; i < at.size(); ++i) {
      const int x = std::min(std::max((int)at[i].x, 0), width - 1), y = std::min(std::max((int)at[i].y, 0), height - 1);
      for (int c = 0; c < 4; ++c)
        expectBits("2D short2 clamp", (int)i, c, channelOf(got[i], c),
                   c < 2 ? channelValue(f, &bytes[((size_t)y * width + x) * f.bytes()], c) : 0);
    }
    CHECK(cudaDestroyTextureObject(texture));
    CHECK(cudaFreeArray(array));
  }
  {
    const TexelFormat f{32, cudaChannelFormatKindFloat, 4, false};
    std::vector<uint8_t> bytes = patternBytes((size_t)width * height * f.bytes(), 47);
    makeFloatsFinite(f, bytes);
    const cudaArray_t array = arrayOf(f, width, height, 0, 0, bytes);
    const FloatImage image = imageOf(f, width, height, 0, bytes);
    Sampler s;
    s.mode[0] = s.mode[1] = cudaAddressModeBorder;
    s.linear = true;
    const float border[4] = {0.25f, -0.5f, 0.75f, 1.0f};
    memcpy(s.border, border, sizeof border);
    const cudaTextureObject_t texture = makeTexture(arrayResource(array), s);
    std::vector<float4> at;
    std::vector<Expected> expected;
    for (float v : {-1.0f, 0.2f, 2.5f, 5.3f})
      for (float u : {-0.8f, 0.4f, 4.5f, 8.9f, 10.0f}) {
        at.push_back(make_float4(u, v, 0, 0));
        expected.push_back(sampleModel(image, s, 2, u, v, 0));
      }
    compareSamples("2D float4 border colour", run(texture, 2, at), expected);
    CHECK(cudaDestroyTextureObject(texture));
    CHECK(cudaFreeArray(array));
  }
  {
    // A signed class's border colour of its most negative value.
    const TexelFormat f{8, cudaChannelFormatKindSigned, 1, false};
    const std::vector<uint8_t> bytes = patternBytes((size_t)width * height * f.bytes(), 53);
    const cudaArray_t array = arrayOf(f, width, height, 0, 0, bytes);
    for (float colour : {-128.0f, 0.0f, 5.0f}) {
      Sampler s;
      s.mode[0] = s.mode[1] = cudaAddressModeBorder;
      s.border[0] = s.border[1] = s.border[2] = s.border[3] = colour;
      const cudaTextureObject_t texture = makeTexture(arrayResource(array), s);
      const std::vector<uint4> got = run(texture, 2, {make_float4(-3.0f, 1.5f, 0, 0), make_float4(2.5f, 9.0f, 0, 0)});
      for (size_t i = 0; i < got.size(); ++i) expectBits("2D char border", (int)i, 0, got[i].x, (uint32_t)(int)colour);
      CHECK(cudaDestroyTextureObject(texture));
    }
    CHECK(cudaFreeArray(array));
  }
}

/// A border colour component as a texel of class `f` stores it: integers
/// truncated toward zero, halves rounded, floats as they are.
void storeBorderComponent(const TexelFormat& f, float value, uint8_t* at) {
  if (f.kind == cudaChannelFormatKindFloat) {
    if (f.bits == 32) {
      memcpy(at, &value, 4);
    } else {
      const _Float16 half = (_Float16)value;
      memcpy(at, &half, 2);
    }
    return;
  }
  const int32_t integer = (int32_t)value;
  memcpy(at, &integer, f.bits / 8);
}

// Border colours read back as the texel's own values in every channel the
// format has, and the channels it lacks as 0, whatever the image's
// dimensions: colours that are black or white in only some channels, and
// white as each read mode takes it.
void borderColours() {
  struct Row {
    const char* name;
    TexelFormat format;
    int dimensions;
    float colour[4];
  };
  const TexelFormat float4Texel{32, cudaChannelFormatKindFloat, 4, false};
  const TexelFormat uchar4Texel{8, cudaChannelFormatKindUnsigned, 4, false};
  const Row rows[] = {
      {"float4 black then white", float4Texel, 2, {0, 0, 1, 1}},
      {"float4 white then other", float4Texel, 2, {1, 1, 0, 0.5f}},
      {"float4 black but alpha 1D", float4Texel, 1, {0, 0, 0, 1}},
      {"float4 white but alpha 3D", float4Texel, 3, {1, 1, 1, 0}},
      {"float2 black in its first channel", {32, cudaChannelFormatKindFloat, 2, false}, 2, {0, 3, 9, 9}},
      {"float1 white in its channel", {32, cudaChannelFormatKindFloat, 1, false}, 2, {1, 5, 5, 5}},
      {"float1 black in its channel", {32, cudaChannelFormatKindFloat, 1, false}, 3, {0, 5, 5, 5}},
      {"uchar4 largest as integers", uchar4Texel, 2, {255, 255, 255, 255}},
      {"uchar4 largest normalized", {8, cudaChannelFormatKindUnsigned, 4, true}, 2, {255, 255, 255, 255}},
      {"uchar4 one as integers", uchar4Texel, 2, {1, 1, 1, 1}},
      {"uchar4 mixed as integers", uchar4Texel, 3, {255, 0, 0, 255}},
      {"short2 largest then zero normalized", {16, cudaChannelFormatKindSigned, 2, true}, 2, {32767, 0, 0, 0}},
      {"half4 white then black", {16, cudaChannelFormatKindFloat, 4, false}, 1, {1, 1, 0, 0}},
  };
  const int width = 4, height = 3, depth = 2;
  for (const Row& row : rows) {
    const TexelFormat& f = row.format;
    const int rows2 = row.dimensions >= 2 ? height : 0, slices = row.dimensions == 3 ? depth : 0;
    std::vector<uint8_t> bytes = patternBytes((size_t)width * height * depth * f.bytes(), 71);
    makeFloatsFinite(f, bytes);
    const cudaArray_t array = arrayOf(f, width, rows2, slices, 0, bytes);
    Sampler s;
    for (cudaTextureAddressMode& mode : s.mode) mode = cudaAddressModeBorder;
    memcpy(s.border, row.colour, sizeof s.border);
    const cudaTextureObject_t texture = makeTexture(arrayResource(array), s, f.normalizedRead);
    uint8_t stored[16] = {};
    for (int c = 0; c < 4; ++c) storeBorderComponent(f, row.colour[c], stored + c * f.bits / 8);
    const std::vector<uint4> got =
        run(texture, row.dimensions, {make_float4(-2.5f, -2.5f, -2.5f, 0), make_float4(9.5f, 1.5f, 0.5f, 0)});
    for (size_t i = 0; i < got.size(); ++i)
      for (int c = 0; c < 4; ++c)
        expectBits(row.name, (int)i, c, channelOf(got[i], c), c < f.channels ? channelValue(f, stored, c) : 0);
    CHECK(cudaDestroyTextureObject(texture));
    CHECK(cudaFreeArray(array));
  }
}

// A 3D array of halves, filtered across slices too.
void array3D() {
  const int width = 6, height = 5, depth = 4;
  const TexelFormat f{16, cudaChannelFormatKindFloat, 1, false};
  std::vector<uint8_t> bytes = patternBytes((size_t)width * height * depth * f.bytes(), 59);
  makeFloatsFinite(f, bytes);
  const cudaArray_t array = arrayOf(f, width, height, depth, 0, bytes);
  const FloatImage image = imageOf(f, width, height, depth, bytes);
  for (bool linear : {false, true}) {
    Sampler s;
    s.linear = linear;
    s.normalized = true;
    s.mode[2] = cudaAddressModeWrap;
    const cudaTextureObject_t texture = makeTexture(arrayResource(array), s);
    std::vector<float4> at;
    std::vector<Expected> expected;
    for (float w : {-0.1f, 0.3f, 0.62f, 1.05f})
      for (float v : {0.1f, 0.45f, 0.9f})
        for (float u : {-0.2f, 0.35f, 0.8f}) {
          at.push_back(make_float4(u, v, w, 0));
          expected.push_back(sampleModel(image, s, 3, u, v, w));
        }
    compareSamples(linear ? "3D half linear" : "3D half point", run(texture, 3, at), expected);
    CHECK(cudaDestroyTextureObject(texture));
  }
  CHECK(cudaFreeArray(array));
}

// Layered arrays: 1D layers of unsigned 32-bit pairs, 2D layers of floats.
void layeredArrays() {
  const int width = 7, height = 3, layers = 4;
  {
    const TexelFormat f{32, cudaChannelFormatKindUnsigned, 2, false};
    const std::vector<uint8_t> bytes = patternBytes((size_t)width * layers * f.bytes(), 61);
    const cudaArray_t array = arrayOf(f, width, 0, layers, cudaArrayLayered, bytes);
    const cudaTextureObject_t texture = makeTexture(arrayResource(array), Sampler{});
    std::vector<float4> at;
    for (int layer = 0; layer < layers; ++layer)
      for (int x = 0; x < width; ++x) at.push_back(make_float4((float)x + 0.5f, 0, 0, (float)layer));
    const std::vector<uint4> got = run(texture, 4, at);
    for (size_t i = 0; i < at.size(); ++i)
      for (int c = 0; c < 4; ++c)
        expectBits("1D layered uint2", (int)i, c, channelOf(got[i], c),
                   c < 2 ? channelValue(f, &bytes[((size_t)at[i].w * width + (size_t)at[i].x) * f.bytes()], c) : 0);
    CHECK(cudaDestroyTextureObject(texture));
    CHECK(cudaFreeArray(array));
  }
  {
    const TexelFormat f{32, cudaChannelFormatKindFloat, 1, false};
    std::vector<uint8_t> bytes = patternBytes((size_t)width * height * layers * f.bytes(), 67);
    makeFloatsFinite(f, bytes);
    const cudaArray_t array = arrayOf(f, width, height, layers, cudaArrayLayered, bytes);
    Sampler s;
    s.linear = true;
    const cudaTextureObject_t texture = makeTexture(arrayResource(array), s);
    std::vector<float4> at;
    std::vector<Expected> expected;
    for (int layer = 0; layer < layers; ++layer) {
      FloatImage image = imageOf(f, width, height, 0, bytes);
      image.texel = [&, layer](int x, int y, int, int) {
        return asFloat(channelValue(f, &bytes[(((size_t)layer * height + y) * width + x) * f.bytes()], 0));
      };
      for (float u : {0.2f, 3.3f, 6.8f}) {
        at.push_back(make_float4(u, 1.7f, 0, (float)layer));
        expected.push_back(sampleModel(image, s, 2, u, 1.7f, 0));
      }
    }
    compareSamples("2D layered float linear", run(texture, 5, at), expected);
    CHECK(cudaDestroyTextureObject(texture));
    CHECK(cudaFreeArray(array));
  }
}

// A cubemap: a direction at the centre of each face's texels reads that
// texel.
void cubemap() {
  const int size = 4;
  std::vector<float> values((size_t)size * size * 6);
  for (size_t i = 0; i < values.size(); ++i) values[i] = (float)i;
  const TexelFormat f{32, cudaChannelFormatKindFloat, 1, false};
  std::vector<uint8_t> bytes(values.size() * 4);
  memcpy(bytes.data(), values.data(), bytes.size());
  const cudaArray_t array = arrayOf(f, size, size, 6, cudaArrayCubemap, bytes);
  Sampler s;
  s.normalized = true;
  const cudaTextureObject_t texture = makeTexture(arrayResource(array), s);
  std::vector<float4> at;
  std::vector<float> expected;
  for (int face = 0; face < 6; ++face)
    for (int t = 0; t < size; ++t)
      for (int sIndex = 0; sIndex < size; ++sIndex) {
        // Face coordinates in [-1, 1] at the texel's centre, then the
        // direction that maps to them.
        const float sc = ((float)sIndex + 0.5f) / size * 2 - 1, tc = ((float)t + 0.5f) / size * 2 - 1;
        float x = 0, y = 0, z = 0;
        switch (face) {
        case 0: x = 1, z = -sc, y = -tc; break;
        case 1: x = -1, z = sc, y = -tc; break;
        case 2: y = 1, x = sc, z = tc; break;
        case 3: y = -1, x = sc, z = -tc; break;
        case 4: z = 1, x = sc, y = -tc; break;
        case 5: z = -1, x = -sc, y = -tc; break;
        }
        at.push_back(make_float4(x, y, z, 0));
        expected.push_back(values[((size_t)face * size + t) * size + sIndex]);
      }
  const std::vector<uint4> got = run(texture, 6, at);
  for (size_t i = 0; i < got.size(); ++i) expectNear("cubemap", (int)i, 0, asFloat(got[i].x), expected[i], 0.0f);
  CHECK(cudaDestroyTextureObject(texture));

  // A seamless cubemap sampled by point ignores its address modes and clamps
  // at the faces' edges: directions onto the right and bottom edges of face
  // 0 read its last column and row, not the first (wrap) or the border.
  for (cudaTextureAddressMode mode : {cudaAddressModeWrap, cudaAddressModeBorder}) {
    cudaTextureDesc seamless = {};
    for (int a = 0; a < 3; ++a) seamless.addressMode[a] = mode;
    seamless.normalizedCoords = 1;
    seamless.seamlessCubemap = 1;
    seamless.borderColor[0] = -1.0f;
    const cudaResourceDesc resource = arrayResource(array);
    cudaTextureObject_t edges = 0;
    CHECK(cudaCreateTextureObject(&edges, &resource, &seamless, nullptr));
    const std::vector<uint4> edge =
        run(edges, 6, {make_float4(1, 0, -1, 0), make_float4(1, -1, 0, 0), make_float4(1, -1, -1, 0)});
    const float want[] = {values[2 * size + 3], values[3 * size + 2], values[3 * size + 3]};
    for (size_t i = 0; i < edge.size(); ++i)
      expectNear("seamless cubemap edge", (int)i, 0, asFloat(edge[i].x), want[i], 0.0f);
    CHECK(cudaDestroyTextureObject(edges));
  }
  CHECK(cudaFreeArray(array));
}

// A mipmapped array: levels chosen by a given level and by gradients, with
// point and linear filtering between levels and the level clamp.
void mipmappedArray() {
  const int width = 16, height = 8, levels = 4;
  const cudaChannelFormatDesc desc = cudaCreateChannelDesc<float>();
  cudaMipmappedArray_t mipmapped = nullptr;
  CHECK(cudaMallocMipmappedArray(&mipmapped, &desc, make_cudaExtent(width, height, 0), levels, 0));
  std::vector<std::vector<float>> data(levels);
  for (int level = 0; level < levels; ++level) {
    const int w = std::max(width >> level, 1), h = std::max(height >> level, 1);
    data[level].resize((size_t)w * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) data[level][(size_t)y * w + x] = (float)(level * 100 + y * 10 + x);
    cudaArray_t levelArray = nullptr;
    CHECK(cudaGetMipmappedArrayLevel(&levelArray, mipmapped, level));
    CHECK(cudaMemcpy2DToArray(levelArray, 0, 0, data[level].data(), sizeof(float) * w, sizeof(float) * w, h,
                              cudaMemcpyHostToDevice));
  }
  cudaResourceDesc resource = {};
  resource.resType = cudaResourceTypeMipmappedArray;
  resource.res.mipmap.mipmap = mipmapped;
  // Point sampling at texel centres of level 0's grid, in normalized
  // coordinates, so every level reads a whole texel.
  const auto levelValue = [&](int level, float u, float v) {
    const int w = std::max(width >> level, 1), h = std::max(height >> level, 1);
    const int x = std::min((int)(u * w), w - 1), y = std::min((int)(v * h), h - 1);
    return data[level][(size_t)y * w + x];
  };
  const float lods[] = {0.0f, 0.4f, 1.0f, 1.5f, 2.75f, 6.0f};
  for (bool linearMip : {false, true}) {
    Sampler s;
    s.normalized = true;
    const cudaTextureObject_t texture = makeTexture(resource, s, false, (float)(levels - 1), linearMip);
    std::vector<float4> at;
    std::vector<Expected> expected;
    for (float lod : lods)
      for (float u : {0.1f, 0.6f}) {
        const float v = 0.7f;
        at.push_back(make_float4(u, v, 0, lod));
        const float clamped = std::min(lod, (float)(levels - 1));
        Expected e;
        if (linearMip) {
          const int below = (int)clamped;
          const float fraction = clamped - (float)below;
          const float low = levelValue(below, u, v);
          const float high = below + 1 < levels ? levelValue(below + 1, u, v) : low;
          e.value[0] = low + fraction * (high - low);
          e.tolerance = fabsf(high - low) / 256.0f + 1e-4f;
        } else {
          e.value[0] = levelValue((int)(clamped + 0.5f), u, v);
        }
        expected.push_back(e);
      }
    compareSamples(linearMip ? "mipmapped lod linear" : "mipmapped lod point", run(texture, 7, at), expected);
    // Gradients of 2 and 4 texels of level 0 choose levels 1 and 2.
    std::vector<float4> graded;
    std::vector<Expected> gradedExpected;
    for (int level : {1, 2}) {
      const float gradient = (float)(1 << level) / width;
      graded.push_back(make_float4(0.6f, 0.7f, 0, gradient));
      Expected e;
      e.value[0] = levelValue(level, 0.6f, 0.7f);
      e.tolerance = 1e-3f;
      gradedExpected.push_back(e);
    }
    compareSamples("mipmapped gradients", run(texture, 8, graded), gradedExpected);
    CHECK(cudaDestroyTextureObject(texture));
  }
  CHECK(cudaFreeMipmappedArray(mipmapped));
}

// The fetch templates' element types and the form that writes through a
// pointer.
void checkTypedFetches() {
  const signed char bytes[8] = {1, -2, 3, -4, -5, 6, -7, 127};
  const unsigned short shorts[4] = {1, 2, 65535, 40000};
  const float floats[4] = {0.5f, 1.5f, 2.5f, 3.5f};
  void* memory[3] = {};
  cudaTextureObject_t textures[3];
  const void* sources[3] = {bytes, shorts, floats};
  const size_t sizes[3] = {sizeof bytes, sizeof shorts, sizeof floats};
  const cudaChannelFormatDesc descs[3] = {cudaCreateChannelDesc<char4>(), cudaCreateChannelDesc<ushort2>(),
                                          cudaCreateChannelDesc<float>()};
  for (int i = 0; i < 3; ++i) {
    CHECK(cudaMalloc(&memory[i], 256));
    CHECK(cudaMemcpy(memory[i], sources[i], sizes[i], cudaMemcpyHostToDevice));
    cudaResourceDesc resource = {};
    if (i < 2) {
      resource.resType = cudaResourceTypeLinear;
      resource.res.linear.devPtr = memory[i];
      resource.res.linear.desc = descs[i];
      resource.res.linear.sizeInBytes = sizes[i];
    } else {
      resource.resType = cudaResourceTypePitch2D;
      resource.res.pitch2D.devPtr = memory[i];
      resource.res.pitch2D.desc = descs[i];
      resource.res.pitch2D.width = 4;
      resource.res.pitch2D.height = 1;
      resource.res.pitch2D.pitchInBytes = 256;
    }
    textures[i] = makeTexture(resource, Sampler{});
  }
  int* out = nullptr;
  CHECK(cudaMalloc(&out, sizeof(int) * 8));
  typedFetchKernel<<<1, 1>>>(textures[0], textures[1], textures[2], out);
  int got[8];
  CHECK(cudaMemcpy(got, out, sizeof got, cudaMemcpyDeviceToHost));
  const int expected[8] = {-5, 127, 65535, 40000, 0, 0, 0, 251};
  int bits[3];
  memcpy(&bits[0], &floats[2], 4);
  memcpy(&bits[1], &floats[2], 4);
  bits[2] = 0;
  for (int i = 0; i < 8; ++i)
    expectBits("typed fetch", i, 0, (uint32_t)got[i], (uint32_t)(i >= 4 && i < 7 ? bits[i - 4] : expected[i]));
  for (int i = 0; i < 3; ++i) {
    CHECK(cudaDestroyTextureObject(textures[i]));
    CHECK(cudaFree(memory[i]));
  }
  CHECK(cudaFree(out));
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    printf("usage: %s ARCHITECTURE (the GPU's, as gfx1100)\n", argv[0]);
    return 2;
  }
  linearMemory();
  foldedLinearMemory();
  addressModes1D();
  pitched2D();
  unnormalizedRepeatsClamp();
  pitchedRows(argv[1]);
  arrays2D();
  borderColours();
  array3D();
  layeredArrays();
  cubemap();
  mipmappedArray();
  checkTypedFetches();
  printf("texture fetches: %d passed, %d failed\n", checks - failures, failures);
  return failures == 0 ? 0 : 1;
}
