// A BC1 (DXT1) texture compressor of the classic kind: a 16-thread group
// per 4x4 block of pixels loads the pixels into shared memory, sums the
// colours with an in-place butterfly between tile syncs, reduces their
// covariance, finds the principal axis by power iteration, ranks the
// colours along it, evaluates every ordered split of the ranked colours
// into the palette's four (and three) colours by least squares, picks the
// group's least error with tile shuffles and writes two 565 endpoints and
// 2-bit indices. The host compresses the same image by the same algorithm,
// one pixel after the other, and the two must agree to the byte.
#include <cooperative_groups.h>
#include <cuda_runtime.h>

#include <float.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

namespace cg = cooperative_groups;

// The host rounds each product, where the device fuses it into the sum
// that takes it (device_math checks that): this file rounds each product
// on both sides, so that they agree to the byte.
#pragma STDC FP_CONTRACT OFF

typedef unsigned int uint;
typedef unsigned short ushort;

/* float3 arithmetic as a helper header gives it. */
inline __host__ __device__ float3 operator+(float3 a, float3 b) { return make_float3(a.x + b.x, a.y + b.y, a.z + b.z); }
inline __host__ __device__ float3 operator-(float3 a, float3 b) { return make_float3(a.x - b.x, a.y - b.y, a.z - b.z); }
inline __host__ __device__ float3 operator*(float3 a, float3 b) { return make_float3(a.x * b.x, a.y * b.y, a.z * b.z); }
inline __host__ __device__ float3 operator*(float3 a, float s) { return make_float3(a.x * s, a.y * s, a.z * s); }
inline __host__ __device__ float3 operator*(float s, float3 a) { return make_float3(a.x * s, a.y * s, a.z * s); }
inline __host__ __device__ void operator+=(float3& a, float3 b) { a.x += b.x; a.y += b.y; a.z += b.z; }
inline __host__ __device__ float dot(float3 a, float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

constexpr int groupThreads = 16, groupsPerBlock = 4, blockThreads = groupThreads * groupsPerBlock;
constexpr int imageWidth = 96, imageHeight = 64;  // 384 blocks of 4x4
constexpr int blockCount = imageWidth / 4 * (imageHeight / 4);
/// Ordered splits of 16 ranked colours: into four runs (start, 2/3 start,
/// 1/3 start, end) and into three (start, middle, end).
constexpr int fourColourSplits = 969, threeColourSplits = 153;

/// Each palette index's weight of the start endpoint, in thirds (four
/// colours) or halves (three), and its products with the end's weight
/// packed as start^2 << 16 | end^2 << 8 | start*end.
__constant__ float startWeights4[4] = {3.0f, 0.0f, 2.0f, 1.0f};
__constant__ uint products4[4] = {0x090000, 0x000900, 0x040102, 0x010402};
__constant__ float startWeights3[4] = {2.0f, 0.0f, 1.0f, 0.0f};
__constant__ uint products3[4] = {0x040000, 0x000400, 0x010101, 0x000000};

/// The 2-bit index of each ranked colour, from the first.
__host__ __device__ uint splitIndices(int runs, int first, int second, int third) {
  const uint fourIndices[4] = {0, 2, 3, 1}, threeIndices[3] = {0, 2, 1};
  uint indices = 0;
  for (int rank = 0; rank < 16; ++rank) {
    const int run = rank < first ? 0 : rank < first + second ? 1 : rank < first + second + third ? 2 : 3;
    indices |= (runs == 4 ? fourIndices[run] : threeIndices[run < 2 ? run : 2]) << (2 * rank);
  }
  return indices;
}

void makeSplits(uint* splits) {
  int n = 0;
  for (int a = 0; a <= 16; ++a)
    for (int b = 0; a + b <= 16; ++b)
      for (int c = 0; a + b + c <= 16; ++c) splits[n++] = splitIndices(4, a, b, c);
  for (int a = 0; a <= 16; ++a)
    for (int b = 0; a + b <= 16; ++b) splits[n++] = splitIndices(3, a, b, 0);
}

/// Four colours need start > end, three start <= end, as the decoder tells
/// the modes apart: swapping the endpoints swaps their indices.
__host__ __device__ void orient(bool four, ushort& start, ushort& end, uint& indices) {
  if (four ? start < end : start > end) {
    const ushort t = start;
    start = end;
    end = t;
    indices ^= four ? 0x55555555u : (~indices >> 1) & 0x55555555u;
  }
  if (four && start == end) indices = 0;
}

/* The device side. */

/// Rounds an endpoint to 565 and gives back the colour the decoder expands
/// it to.
__device__ float3 roundTo565(float3 v, ushort* packed) {
  const uint r = (uint)rintf(__saturatef(v.x) * 31.0f);
  const uint g = (uint)__float2int_rn(__saturatef(v.y) * 63.0f);
  const uint b = min((uint)rintf(__saturatef(v.z) * 31.0f), 31u);
  *packed = (ushort)((r << 11) | (g << 5) | b);
  return make_float3((float)((r << 3) | (r >> 2)) * (1.0f / 255.0f), (float)((g << 2) | (g >> 4)) * (1.0f / 255.0f),
                     (float)((b << 3) | (b >> 2)) * (1.0f / 255.0f));
}

/// The squared error, less the colours' own square, of the best endpoints
/// for one split, by least squares.
__device__ float evaluateSplit(const float3* colours, float3 sum, uint indices, bool four, ushort* start, ushort* end) {
  float3 startSum = make_float3(0.0f, 0.0f, 0.0f);
  uint packed = 0;
  for (int i = 0; i < 16; ++i) {
    const uint index = indices >> (2 * i) & 3;
    startSum += (four ? startWeights4[index] : startWeights3[index]) * colours[i];
    packed += four ? products4[index] : products3[index];
  }
  const float scale = four ? 3.0f : 2.0f;
  const float startSquares = (float)(packed >> 16), endSquares = (float)(packed >> 8 & 0xFF),
              crossed = (float)(packed & 0xFF);
  const float3 endSum = scale * sum - startSum;
  const float factor = __fdividef(scale, startSquares * endSquares - crossed * crossed);
  float3 a = (startSum * endSquares - endSum * crossed) * factor;
  float3 b = (endSum * startSquares - startSum * crossed) * factor;
  a = roundTo565(a, start);
  b = roundTo565(b, end);
  const float3 e = a * a * startSquares + b * b * endSquares + 2.0f * (a * b * crossed - scale * (a * startSum + b * endSum));
  return dot(e, make_float3(1.0f, 1.0f, 1.0f)) / (scale * scale);
}

__device__ bool better(float error, int thread, float otherError, int otherThread) {
  return otherError < error || (otherError == error && otherThread < thread);
}

__global__ void compress(const uint* splits, const uint* image, uint2* result, int blocks) {
  __shared__ float3 colours[groupsPerBlock][16];
  __shared__ float3 sums[groupsPerBlock][16];
  __shared__ float covariance[groupsPerBlock][16][6];
  __shared__ float projections[groupsPerBlock][16];
  __shared__ int ranks[groupsPerBlock][16];
  cg::thread_block block = cg::this_thread_block();
  cg::thread_block_tile<16> tile = cg::tiled_partition<16>(block);
  const int group = threadIdx.x / 16, i = threadIdx.x % 16;
  const int pixelBlock = __mul24(blockIdx.x, groupsPerBlock) + group;
  // Every thread takes part in the block barriers; the groups past the
  // image's last block only watch.
  const bool present = pixelBlock < blocks;
  float3* c = colours[group];
  float3* s = sums[group];
  if (present) {
    const uint pixel = image[__umul24(pixelBlock, 16u) + i];
    c[i] = make_float3((pixel & 0xFF) * (1.0f / 255.0f), (pixel >> 8 & 0xFF) * (1.0f / 255.0f),
                       (pixel >> 16 & 0xFF) * (1.0f / 255.0f));
  }
  __syncthreads();
  const bool single = present && __popc(tile.ballot(c[i].x == c[0].x && c[i].y == c[0].y && c[i].z == c[0].z)) == 16;
  if (present) {
    // The sum by butterflies in place: each step adds the partner's
    // partial sum, which the warp's lockstep reads before it changes.
    s[i] = c[i];
    tile.sync();
    for (int distance = 8; distance > 0; distance /= 2) {
      s[i] += s[i ^ distance];
      tile.sync();
    }
    const float3 difference = c[i] - s[i] * (1.0f / 16.0f);
    float* m = covariance[group][i];
    m[0] = difference.x * difference.x;
    m[1] = difference.x * difference.y;
    m[2] = difference.x * difference.z;
    m[3] = difference.y * difference.y;
    m[4] = difference.y * difference.z;
    m[5] = difference.z * difference.z;
    tile.sync();
    for (int distance = 8; distance > 0; distance /= 2) {
      if (i < distance)
        for (int k = 0; k < 6; ++k) covariance[group][i][k] += covariance[group][i + distance][k];
      tile.sync();
    }
    // The principal axis by power iteration.
    const float* cv = covariance[group][0];
    float3 axis = make_float3(1.0f, 1.0f, 1.0f);
    for (int step = 0; step < 8; ++step) {
      const float x = axis.x * cv[0] + axis.y * cv[1] + axis.z * cv[2];
      const float y = axis.x * cv[1] + axis.y * cv[3] + axis.z * cv[4];
      const float z = axis.x * cv[2] + axis.y * cv[4] + axis.z * cv[5];
      const float largest = max(max(x, y), z);
      if (largest <= 0.0f) break;
      const float inverse = 1.0f / largest;
      axis = make_float3(x * inverse, y * inverse, z * inverse);
    }
    projections[group][i] = dot(c[i], axis);
    tile.sync();
    // Rank along the axis, ties by pixel order, and reorder the colours.
    int rank = 0;
    for (int j = 0; j < 16; ++j) {
      const float other = projections[group][j];
      rank += other < projections[group][i] || (other == projections[group][i] && j < i);
    }
    ranks[group][i] = rank;
    const float3 own = c[i];
    tile.sync();
    c[rank] = own;
  }
  __syncthreads();
  float bestError = FLT_MAX;
  ushort bestStart = 0, bestEnd = 0;
  uint bestIndices = 0;
  if (present && !single) {
    const float3 sum = s[0];
    for (int split = i; split < fourColourSplits + threeColourSplits; split += 16) {
      const bool four = split < fourColourSplits;
      ushort start, end;
      uint indices = splits[split];
      const float error = evaluateSplit(c, sum, indices, four, &start, &end);
      if (!(error < bestError)) continue;
      orient(four, start, end, indices);
      bestError = error;
      bestStart = start;
      bestEnd = end;
      bestIndices = indices;
    }
  }
  // The group's least error; its thread writes the block.
  float error = bestError;
  int winner = i;
  for (int distance = 8; distance > 0; distance /= 2) {
    const float otherError = tile.shfl_xor(error, distance);
    const int otherWinner = tile.shfl_xor(winner, distance);
    if (better(error, winner, otherError, otherWinner)) {
      error = otherError;
      winner = otherWinner;
    }
  }
  if (!present || winner != i) return;
  if (single) {
    ushort packed;
    roundTo565(c[0], &packed);
    result[pixelBlock] = make_uint2((uint)packed << 16 | packed, 0);
    return;
  }
  uint indices = 0;
  for (int pixel = 0; pixel < 16; ++pixel) indices |= (bestIndices >> (2 * ranks[group][pixel]) & 3) << (2 * pixel);
  result[pixelBlock] = make_uint2((uint)bestEnd << 16 | bestStart, indices);
}

/* The host side: the same algorithm, one pixel after the other. */

float saturate(float x) { return x >= 1.0f ? 1.0f : x > 0.0f ? x : 0.0f; }

float3 hostRoundTo565(float3 v, ushort* packed) {
  const uint r = (uint)rintf(saturate(v.x) * 31.0f), g = (uint)rintf(saturate(v.y) * 63.0f),
             b = (uint)rintf(saturate(v.z) * 31.0f);
  *packed = (ushort)((r << 11) | (g << 5) | b);
  return make_float3((float)((r << 3) | (r >> 2)) * (1.0f / 255.0f), (float)((g << 2) | (g >> 4)) * (1.0f / 255.0f),
                     (float)((b << 3) | (b >> 2)) * (1.0f / 255.0f));
}

float hostEvaluateSplit(const float3* colours, float3 sum, uint indices, bool four, ushort* start, ushort* end) {
  const float startWeights[2][4] = {{2.0f, 0.0f, 1.0f, 0.0f}, {3.0f, 0.0f, 2.0f, 1.0f}};
  const uint products[2][4] = {{0x040000, 0x000400, 0x010101, 0}, {0x090000, 0x000900, 0x040102, 0x010402}};
  float3 startSum = make_float3(0.0f, 0.0f, 0.0f);
  uint packed = 0;
  for (int i = 0; i < 16; ++i) {
    startSum += startWeights[four][indices >> (2 * i) & 3] * colours[i];
    packed += products[four][indices >> (2 * i) & 3];
  }
  const float scale = four ? 3.0f : 2.0f;
  const float startSquares = (float)(packed >> 16), endSquares = (float)(packed >> 8 & 0xFF),
              crossed = (float)(packed & 0xFF);
  const float3 endSum = scale * sum - startSum;
  const float factor = scale * (1.0f / (startSquares * endSquares - crossed * crossed));
  float3 a = (startSum * endSquares - endSum * crossed) * factor;
  float3 b = (endSum * startSquares - startSum * crossed) * factor;
  a = hostRoundTo565(a, start);
  b = hostRoundTo565(b, end);
  const float3 e = a * a * startSquares + b * b * endSquares + 2.0f * (a * b * crossed - scale * (a * startSum + b * endSum));
  return dot(e, make_float3(1.0f, 1.0f, 1.0f)) / (scale * scale);
}

uint2 hostCompress(const uint* splits, const uint* pixels) {
  float3 c[16];
  for (int i = 0; i < 16; ++i)
    c[i] = make_float3((pixels[i] & 0xFF) * (1.0f / 255.0f), (pixels[i] >> 8 & 0xFF) * (1.0f / 255.0f),
                       (pixels[i] >> 16 & 0xFF) * (1.0f / 255.0f));
  bool single = true;
  for (int i = 1; i < 16; ++i) single = single && c[i].x == c[0].x && c[i].y == c[0].y && c[i].z == c[0].z;
  if (single) {
    ushort packed;
    hostRoundTo565(c[0], &packed);
    return make_uint2((uint)packed << 16 | packed, 0);
  }
  // The butterfly's order of additions: thread 0's partial sums.
  float3 partial[16];
  for (int i = 0; i < 16; ++i) partial[i] = c[i];
  for (int distance = 8; distance > 0; distance /= 2) {
    float3 next[16];
    for (int i = 0; i < 16; ++i) next[i] = partial[i] + partial[i ^ distance];
    for (int i = 0; i < 16; ++i) partial[i] = next[i];
  }
  const float3 sum = partial[0];
  float m[16][6];
  for (int i = 0; i < 16; ++i) {
    const float3 d = c[i] - sum * (1.0f / 16.0f);
    const float row[6] = {d.x * d.x, d.x * d.y, d.x * d.z, d.y * d.y, d.y * d.z, d.z * d.z};
    memcpy(m[i], row, sizeof row);
  }
  for (int distance = 8; distance > 0; distance /= 2)
    for (int i = 0; i < distance; ++i)
      for (int k = 0; k < 6; ++k) m[i][k] += m[i + distance][k];
  float3 axis = make_float3(1.0f, 1.0f, 1.0f);
  for (int step = 0; step < 8; ++step) {
    const float x = axis.x * m[0][0] + axis.y * m[0][1] + axis.z * m[0][2];
    const float y = axis.x * m[0][1] + axis.y * m[0][3] + axis.z * m[0][4];
    const float z = axis.x * m[0][2] + axis.y * m[0][4] + axis.z * m[0][5];
    const float largest = fmaxf(fmaxf(x, y), z);
    if (largest <= 0.0f) break;
    const float inverse = 1.0f / largest;
    axis = make_float3(x * inverse, y * inverse, z * inverse);
  }
  float projection[16];
  int rank[16];
  float3 sorted[16];
  for (int i = 0; i < 16; ++i) projection[i] = dot(c[i], axis);
  for (int i = 0; i < 16; ++i) {
    rank[i] = 0;
    for (int j = 0; j < 16; ++j) rank[i] += projection[j] < projection[i] || (projection[j] == projection[i] && j < i);
    sorted[rank[i]] = c[i];
  }
  float bestError = FLT_MAX;
  ushort bestStart = 0, bestEnd = 0;
  uint bestIndices = 0;
  // Splits in the order the threads take them, and the first thread's
  // least error wins a tie.
  for (int thread = 0; thread < 16; ++thread) {
    float error = FLT_MAX;
    ushort threadStart = 0, threadEnd = 0;
    uint threadIndices = 0;
    for (int split = thread; split < fourColourSplits + threeColourSplits; split += 16) {
      const bool four = split < fourColourSplits;
      ushort start, end;
      uint indices = splits[split];
      const float e = hostEvaluateSplit(sorted, sum, indices, four, &start, &end);
      if (!(e < error)) continue;
      orient(four, start, end, indices);
      error = e;
      threadStart = start;
      threadEnd = end;
      threadIndices = indices;
    }
    if (error < bestError) {
      bestError = error;
      bestStart = threadStart;
      bestEnd = threadEnd;
      bestIndices = threadIndices;
    }
  }
  uint indices = 0;
  for (int pixel = 0; pixel < 16; ++pixel) indices |= (bestIndices >> (2 * rank[pixel]) & 3) << (2 * pixel);
  return make_uint2((uint)bestEnd << 16 | bestStart, indices);
}

/// A fixed picture: smooth gradients, hard edges, flat areas and noise.
uint pixelAt(int x, int y) {
  uint seed = (uint)(x * 73856093) ^ (uint)(y * 19349663);
  seed ^= seed >> 13;
  seed *= 0x5bd1e995u;
  seed ^= seed >> 15;
  const int region = (x / 24 + y / 16) % 4;
  int r, g, b;
  if (region == 0) {  // gradient
    r = x * 255 / imageWidth;
    g = y * 255 / imageHeight;
    b = (x + y) * 2 % 256;
  } else if (region == 1) {  // flat with a hard edge
    r = (x % 8 < 3) ? 200 : 30;
    g = 120;
    b = (y % 8 < 5) ? 60 : 220;
  } else if (region == 2) {  // noise
    r = seed & 0xFF;
    g = seed >> 8 & 0xFF;
    b = seed >> 16 & 0xFF;
  } else {  // a gradient with a little noise
    r = (x * 3 + (int)(seed & 7)) % 256;
    g = (128 + (int)(seed >> 3 & 15)) % 256;
    b = (255 - y * 3) & 0xFF;
  }
  return (uint)r | (uint)g << 8 | (uint)b << 16 | 0xFF000000u;
}

int main() {
  static uint image[blockCount * 16], splits[fourColourSplits + threeColourSplits];
  for (int by = 0; by < imageHeight / 4; ++by)
    for (int bx = 0; bx < imageWidth / 4; ++bx)
      for (int p = 0; p < 16; ++p)
        image[(by * (imageWidth / 4) + bx) * 16 + p] = pixelAt(bx * 4 + p % 4, by * 4 + p / 4);
  makeSplits(splits);
  uint *deviceImage, *deviceSplits;
  uint2* deviceResult;
  cudaMalloc(&deviceImage, sizeof image);
  cudaMalloc(&deviceSplits, sizeof splits);
  cudaMalloc(&deviceResult, blockCount * sizeof(uint2));
  cudaMemcpy(deviceImage, image, sizeof image, cudaMemcpyHostToDevice);
  cudaMemcpy(deviceSplits, splits, sizeof splits, cudaMemcpyHostToDevice);
  cudaMemset(deviceResult, 0xEE, blockCount * sizeof(uint2));
  compress<<<(blockCount + groupsPerBlock - 1) / groupsPerBlock, blockThreads>>>(deviceSplits, deviceImage,
                                                                                 deviceResult, blockCount);
  static uint2 result[blockCount];
  if (cudaMemcpy(result, deviceResult, sizeof result, cudaMemcpyDeviceToHost) != cudaSuccess) {
    printf("the compressor failed\n");
    return 1;
  }
  int failures = 0;
  for (int b = 0; b < blockCount; ++b) {
    const uint2 expected = hostCompress(splits, image + b * 16);
    if (result[b].x != expected.x || result[b].y != expected.y) {
      if (++failures <= 10)
        printf("block %d: got endpoints %08x indices %08x, expected %08x %08x\n", b, result[b].x, result[b].y,
               expected.x, expected.y);
    }
  }
  printf("BC1 compressor: %d of %d blocks differ\n", failures, blockCount);
  return failures == 0 ? 0 : 1;
}
