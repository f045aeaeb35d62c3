// Pitched 2D textures at the row pitches programs give them: cudaMallocPitch's,
// the row rounded up to the texture pitch alignment the device reports, the
// row itself, and larger ones. Generation 9 images take any pitch. From
// gfx10 on an image steps from row to row by its row padded to 256 bytes
// (128 on gfx12) or, from gfx10.3 on, by a pitch of whole such alignments
// that its descriptor gives; any other pitch is refused with
// cudaErrorInvalidValue, as CUDA refuses a pitch that is not a multiple of
// the texture pitch alignment it reports. Every accepted texture reads each
// texel where it lies. Both APIs.
#include <cuda.h>
#include <cuda_runtime.h>

#include <string.h>

#include <vector>

#include "texture_program.h"

__global__ void readRows(cudaTextureObject_t texture, int width, int height, float* out) {
  for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < width * height; i += gridDim.x * blockDim.x)
    out[i] = tex2D<float4>(texture, (float)(i % width) + 0.5f, (float)(i / width) + 0.5f).x;
}

namespace {

/// The texture units whose row pitches differ, as bits.
enum Family : unsigned { gfx9 = 1, gfx10_1 = 2, gfx10_3 = 4, gfx11 = 8, gfx12 = 16 };
constexpr unsigned gfx10And11 = gfx10_1 | gfx10_3 | gfx11;

unsigned familyOf(const char* architecture) {
  if (strncmp(architecture, "gfx9", 4) == 0) return gfx9;
  if (strncmp(architecture, "gfx101", 6) == 0) return gfx10_1;
  if (strncmp(architecture, "gfx10", 5) == 0) return gfx10_3;
  if (strncmp(architecture, "gfx11", 5) == 0) return gfx11;
  if (strncmp(architecture, "gfx12", 5) == 0) return gfx12;
  return 0;
}

struct Texel {
  cudaChannelFormatDesc desc;
  CUarray_format format;
  unsigned channels;
  size_t bytes;
};

const Texel float1{{32, 0, 0, 0, cudaChannelFormatKindFloat}, CU_AD_FORMAT_FLOAT, 1, 4};
const Texel float4Texel{{32, 32, 32, 32, cudaChannelFormatKindFloat}, CU_AD_FORMAT_FLOAT, 4, 16};
const Texel half1{{16, 0, 0, 0, cudaChannelFormatKindFloat}, CU_AD_FORMAT_HALF, 1, 2};

/// Pitches a program takes from the runtime rather than states.
constexpr size_t mallocPitch = 0, roundedToReportedAlignment = 1;

struct PitchRow {
  const char* name;
  Texel texel;
  int width;
  /// In bytes, or one of the two above.
  size_t pitch;
  /// The families that refuse the pitch.
  unsigned refusedOn;
};

constexpr int height = 8;

// clang-format off
const PitchRow pitchRows[] = {
    // name                            texel        width pitch                      refused on
    {"cudaMallocPitch, 250 floats",    float1,      250, mallocPitch,                0},
    {"cudaMallocPitch, 200 float4",    float4Texel, 200, mallocPitch,                0},
    {"reported alignment, 150 floats", float1,      150, roundedToReportedAlignment, 0},
    {"reported alignment, 50 float4",  float4Texel, 50,  roundedToReportedAlignment, 0},
    {"the row, 256 bytes",             float1,      64,  256,                        0},
    {"the row, 1000 bytes",            float1,      250, 1000,                       gfx10And11 | gfx12},
    {"the row, 640 bytes",             float1,      160, 640,                        gfx10And11},
    {"the row, 384 bytes",             float1,      96,  384,                        gfx10And11},
    {"640 bytes for 600",              float1,      150, 640,                        gfx10And11},
    {"896 bytes for 800",              float1,      200, 896,                        gfx10And11},
    {"1000 bytes for 800",             float1,      200, 1000,                       gfx10And11 | gfx12},
    {"1152 bytes for 800",             float1,      200, 1152,                       gfx10And11},
    {"1536 bytes for 1000",            float1,      250, 1536,                       gfx10_1},
    {"768 bytes for 600 of halves",    half1,       300, 768,                        0},
    {"4096 bytes for 3200 of float4",  float4Texel, 200, 4096,                       gfx10_1},
};
// clang-format on

/// Texel (x, y)'s value: distinct in each row, and exact as a half.
float valueAt(int x, int y) { return (float)((x * 7 + y * 331) % 2039); }

void storeTexel(const Texel& texel, float value, uint8_t* at) {
  if (texel.bytes == 2) {
    const _Float16 half = (_Float16)value;
    memcpy(at, &half, 2);
    return;
  }
  for (unsigned c = 0; c < texel.channels; ++c) memcpy(at + 4 * c, &value, 4);
}

/// The row's texture through the runtime (`driver` false) or the driver
/// API; the API's result, 0 or 1 alike in both.
int createTexture(const PitchRow& row, void* data, size_t pitch, bool driver, unsigned long long& object) {
  const cudaResourceDesc resource = pitchedResource(data, row.texel.desc, row.width, height, pitch);
  if (driver) {
    const CUDA_RESOURCE_DESC converted = driverResource(resource, row.texel.format, row.texel.channels);
    const CUDA_TEXTURE_DESC texture = {};
    CUtexObject handle = 0;
    const int result = (int)cuTexObjectCreate(&handle, &converted, &texture, nullptr);
    object = handle;
    return result;
  }
  const cudaTextureDesc texture = {};
  cudaTextureObject_t handle = 0;
  const int result = (int)cudaCreateTextureObject(&handle, &resource, &texture, nullptr);
  object = handle;
  return result;
}

void checkRow(const PitchRow& row, unsigned family) {
  void* data = nullptr;
  size_t pitch = row.pitch;
  const size_t rowBytes = row.texel.bytes * row.width;
  if (pitch == roundedToReportedAlignment) {
    int alignment = 0;
    CHECK(cudaDeviceGetAttribute(&alignment, cudaDevAttrTexturePitchAlignment, 0));
    pitch = (rowBytes + alignment - 1) / alignment * alignment;
  }
  if (pitch == mallocPitch)
    CHECK(cudaMallocPitch(&data, &pitch, rowBytes, height));
  else
    CHECK(cudaMalloc(&data, pitch * height));
  // Bytes past each row read as NaN.
  std::vector<uint8_t> bytes(pitch * height, 0xFF);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < row.width; ++x) storeTexel(row.texel, valueAt(x, y), &bytes[y * pitch + x * row.texel.bytes]);
  CHECK(cudaMemcpy(data, bytes.data(), bytes.size(), cudaMemcpyHostToDevice));
  const int texels = row.width * height;
  float* out = nullptr;
  CHECK(cudaMalloc(&out, sizeof(float) * texels));
  const bool refused = (row.refusedOn & family) != 0;
  for (bool driver : {false, true}) {
    char what[96];
    snprintf(what, sizeof what, "pitch %zu: %s, %s", pitch, row.name, driver ? "driver" : "runtime");
    unsigned long long object = 0;
    const int result = createTexture(row, data, pitch, driver, object);
    expectBits(what, -1, 0, (uint32_t)result, refused ? 1u : 0u);
    if (result != 0) {
      cudaGetLastError();  // the refusal's, which the launch below would report
      continue;
    }
    readRows<<<8, 256>>>(object, row.width, height, out);
    CHECK(cudaGetLastError());
    std::vector<float> got(texels);
    CHECK(cudaMemcpy(got.data(), out, sizeof(float) * texels, cudaMemcpyDeviceToHost));
    for (int i = 0; i < texels; ++i) expectNear(what, i, 0, got[i], valueAt(i % row.width, i / row.width), 0.0f);
    if (driver)
      cuTexObjectDestroy(object);
    else
      CHECK(cudaDestroyTextureObject(object));
  }
  CHECK(cudaFree(out));
  CHECK(cudaFree(data));
}

} // namespace

void pitchedRows(const char* architecture) {
  const unsigned family = familyOf(architecture);
  if (family == 0) {
    printf("pitched rows: no texture unit known for %s\n", architecture);
    ++failures;
    return;
  }
  for (const PitchRow& row : pitchRows) checkRow(row, family);
}
