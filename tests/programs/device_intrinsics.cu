// Integer and bit intrinsics, reinterpreting casts, conversions and
// arithmetic with a named rounding, the C library's memory functions and
// placement new, block votes, time and what a CUDA compile predefines, in
// device code: each row's device result against the value the host
// computes by the intrinsic's definition. The C++ library's headers
// compile in a CUDA program as well (<memory>).
#include <cuda_runtime.h>

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#if !defined(__CUDACC__)
#error "a CUDA compile defines __CUDACC__"
#endif

constexpr int rowCount = 75;

struct Pair {
  int first, second;
  __device__ Pair(int a, int b) : first(a), second(b) {}
};

__device__ unsigned long long bitsOfFloat(float f) { return __float_as_uint(f); }
__device__ unsigned long long bitsOfDouble(double d) { return (unsigned long long)__double_as_longlong(d); }

/// Every row's result as 64 bits; floating-point results as their bits.
__global__ void intrinsics(unsigned long long* out, const unsigned* u, const float* f, const double* d) {
  if (threadIdx.x != 0 || blockIdx.x != 0) return;
  int r = 0;
  out[r++] = __popc(u[0]);
  out[r++] = __popcll(0xF0F0F0F0F0F0F0F1ull);
  out[r++] = __clz((int)u[1]);
  out[r++] = __clz(0);
  out[r++] = __clzll(1ll);
  out[r++] = __ffs((int)u[1]);
  out[r++] = __ffsll(0x100000000ll);
  out[r++] = __brev(u[1]);
  out[r++] = __brevll(1ull);
  out[r++] = __byte_perm(u[2], u[3], 0x5140);
  out[r++] = (unsigned)__mul24(-3, 0x1000005);
  out[r++] = __umul24(0x1000003u, 5u);
  out[r++] = (unsigned)__mulhi(-2000000000, 2000000000);
  out[r++] = __umulhi(0xFFFFFFFFu, 0xFFFFFFFFu);
  out[r++] = (unsigned long long)__mul64hi(-5ll, 0x4000000000000000ll);
  out[r++] = __umul64hi(0xFFFFFFFFFFFFFFFFull, 3ull);
  out[r++] = __sad(-5, 7, 100u);
  out[r++] = __usad(3u, 10u, 1u);
  out[r++] = (unsigned)__hadd(-7, 2);
  out[r++] = __urhadd(0xFFFFFFFFu, 2u);
  out[r++] = __funnelshift_l(0x80000000u, 1u, 1u);
  out[r++] = __funnelshift_rc(0u, 1u, 40u);
  out[r++] = bitsOfFloat(__int_as_float(0x40490FDB));
  out[r++] = bitsOfDouble(__longlong_as_double(0x400921FB54442D18ll));
  out[r++] = (unsigned)__double2hiint(1.0);
  out[r++] = bitsOfDouble(__hiloint2double(0x3FF00000, 1));
  out[r++] = (unsigned)__float2int_rn(2.5f);
  out[r++] = (unsigned)__float2int_rd(-2.5f);
  out[r++] = (unsigned)__float2int_ru(2.1f);
  out[r++] = (unsigned)__float2int_rz(3e10f);
  out[r++] = __float2uint_rn(-1.0f);
  out[r++] = (unsigned)__float2int_rn(f[0]);  // NaN
  out[r++] = (unsigned long long)__double2ll_rd(-1e30);
  out[r++] = bitsOfFloat(__int2float_rz(16777217));
  out[r++] = bitsOfFloat(__int2float_ru(16777217));
  out[r++] = bitsOfFloat(__ull2float_rd(0xFFFFFFFFFFFFFFFFull));
  out[r++] = bitsOfFloat(__double2float_rz(d[0]));
  out[r++] = bitsOfFloat(__double2float_ru(d[0]));
  out[r++] = bitsOfFloat(__fadd_rd(1.0f, f[1]));
  out[r++] = bitsOfFloat(__fadd_ru(1.0f, f[1]));
  out[r++] = bitsOfFloat(__fmul_rz(f[2], f[2]));
  out[r++] = bitsOfFloat(__fdiv_ru(1.0f, 3.0f));
  out[r++] = bitsOfFloat(__fdiv_rd(1.0f, 3.0f));
  out[r++] = bitsOfFloat(__fsqrt_ru(2.0f));
  out[r++] = bitsOfDouble(__ddiv_rz(-1.0, 3.0));
  out[r++] = bitsOfDouble(__dadd_ru(1.0, 1e-30));
  out[r++] = bitsOfFloat(__fmaf_rd(f[2], f[2], -1.0f));
  out[r++] = __ldg(&u[4]);
  out[r++] = (unsigned)abs(-(int)u[4]);
  out[r++] = (unsigned long long)llmax(-3ll, -(long long)u[4]);
  out[r++] = umin(u[4], 70u) + ullmax(1ull, 2ull);
  out[r++] = (unsigned)std::abs(-(int)u[4]);
  unsigned long long copied = 0;
  memcpy(&copied, &u[2], sizeof copied);
  out[r++] = copied;
  unsigned copiedByStd = 0;
  std::memcpy(&copiedByStd, &u[4], sizeof copiedByStd);
  out[r++] = copiedByStd;
  unsigned char bytes[8];
  unsigned long long filled = 0;
  memset(bytes, 0xAB, sizeof bytes);
  memcpy(&filled, bytes, sizeof filled);
  out[r++] = filled;
  std::memset(bytes + 2, 0, 3);
  memcpy(&filled, bytes, sizeof filled);
  out[r++] = filled;
  alignas(Pair) unsigned char storage[sizeof(Pair)];
  const Pair* pair = new (storage) Pair((int)u[4], 5);
  out[r++] = (unsigned)(pair->first * 100 + pair->second);
  // Edge values of what texture compressors and packers use.
  out[r++] = bitsOfFloat(__saturatef(f[0]));
  out[r++] = bitsOfFloat(__saturatef(-f[5]));
  out[r++] = bitsOfFloat(__saturatef(f[5] - 1.25f));
  out[r++] = bitsOfFloat(rintf(f[3]));
  out[r++] = bitsOfFloat(rintf(f[4] - 1.0f));
  out[r++] = (unsigned)__float2int_rn(f[4]);
  out[r++] = bitsOfFloat(__fdividef(f[3] * 4.0f, f[3] * 0.5f));
  out[r++] = bitsOfFloat(fdividef(1.0f, f[3] + 0.5f));
  out[r++] = __umul24(u[5], u[5]);
  out[r++] = (unsigned)__mul24((int)u[6], 2);
  out[r++] = __popc(u[7]) + __ffs((int)u[7]);
  out[r++] = __ffs((int)u[6] << 8);
  out[r++] = __brev(u[6] << 8 | 1u);
  out[r++] = min((int)u[7] - 1, 1u);
  out[r++] = max((int)u[7] - 1, 1u);
  out[r++] = min((unsigned short)u[4], (unsigned short)5);
  out[r++] = (unsigned)max((int)u[7] - 5, -3);
  out[r++] = (unsigned short)((unsigned short)u[4] << 11 | (unsigned short)(u[5] >> 18) << 5 | u[4] >> 2);
}

unsigned long long floatBits(float f) {
  unsigned b;
  memcpy(&b, &f, 4);
  return b;
}
unsigned long long doubleBits(double d) {
  unsigned long long b;
  memcpy(&b, &d, 8);
  return b;
}

struct Expected {
  const char* name;
  unsigned long long value;
};

/// Block votes and shared arrays in templates: each block counts its items
/// above a threshold and sums them through static and dynamic shared memory.
template <typename T, int Threads> __global__ void blockVotes(const T* values, T threshold, int* votes, T* sums) {
  __shared__ T staticSums[Threads];
  extern __shared__ unsigned char dynamicBytes[];
  T* dynamicSums = reinterpret_cast<T*>(dynamicBytes);
  const T value = values[blockIdx.x * Threads + threadIdx.x];
  const int count = __syncthreads_count(value > threshold);
  const int any = __syncthreads_or(value > threshold);
  const int all = __syncthreads_and(value > threshold);
  staticSums[threadIdx.x] = value;
  dynamicSums[threadIdx.x] = value;
  __syncthreads();
  if (threadIdx.x == 0) {
    T sum = 0;
    for (int i = 0; i < Threads; ++i) sum += staticSums[i] + dynamicSums[i];
    sums[blockIdx.x] = sum;
    votes[3 * blockIdx.x] = count;
    votes[3 * blockIdx.x + 1] = any;
    votes[3 * blockIdx.x + 2] = all;
  }
}

struct Settings {
  long long bias;
};

/// Time passes, and a device pass names its architecture.
__global__ void timeAndArchitecture(long long* out, const __grid_constant__ Settings settings) {
  const long long start = clock64();
  const clock_t startClock = clock();
  __nanosleep(1000);
  __threadfence();
  __threadfence_block();
  __threadfence_system();
  out[0] = clock64() - start;
  out[1] = (long long)(clock() - startClock);
#ifdef __CUDA_ARCH__
  out[2] = __CUDA_ARCH__ + settings.bias;
#else
  out[2] = -1;
#endif
}

int main() {
  int failures = 0;
  const unsigned u[8] = {0xF00000F1u, 0x00010000u, 0x44332211u, 0x88776655u, 77u, 0xFFFFFFu, 0x800000u, 0u};
  const float nan = NAN;
  const float f[6] = {nan, 1e-8f, 1.0f + 1.0f / 4096, 2.5f, -2.5f, 1.5f};
  const double d[1] = {1.0 / 3.0};
  unsigned* deviceU;
  float* deviceF;
  double* deviceD;
  unsigned long long* deviceOut;
  cudaMalloc(&deviceU, sizeof u);
  cudaMalloc(&deviceF, sizeof f);
  cudaMalloc(&deviceD, sizeof d);
  cudaMalloc(&deviceOut, rowCount * sizeof(unsigned long long));
  cudaMemcpy(deviceU, u, sizeof u, cudaMemcpyHostToDevice);
  cudaMemcpy(deviceF, f, sizeof f, cudaMemcpyHostToDevice);
  cudaMemcpy(deviceD, d, sizeof d, cudaMemcpyHostToDevice);
  intrinsics<<<1, 1>>>(deviceOut, deviceU, deviceF, deviceD);
  unsigned long long out[rowCount];
  if (cudaMemcpy(out, deviceOut, sizeof out, cudaMemcpyDeviceToHost) != cudaSuccess) return 1;
  const float third = 1.0f / 3.0f;  // rounded to nearest: above 1/3
  const float thirdDown = nextafterf(third, 0.0f);
  const float sqrt2 = sqrtf(2.0f);  // rounded to nearest: below sqrt 2
  const float product = (1.0f + 1.0f / 4096) * (1.0f + 1.0f / 4096);
  const Expected expected[rowCount] = {
      {"__popc", 9},
      {"__popcll", 33},
      {"__clz", 15},
      {"__clz(0)", 32},
      {"__clzll", 63},
      {"__ffs", 17},
      {"__ffsll", 33},
      {"__brev", 0x00008000u},
      {"__brevll", 0x8000000000000000ull},
      {"__byte_perm", 0x66225511u},
      {"__mul24 sign-extends 24 bits", (unsigned)(-3 * 5)},
      {"__umul24 takes 24 bits", 15},
      {"__mulhi", (unsigned)(int)((-2000000000ll * 2000000000ll) >> 32)},
      {"__umulhi", 0xFFFFFFFEu},
      {"__mul64hi", (unsigned long long)-2ll},
      {"__umul64hi", 2},
      {"__sad", 112},
      {"__usad", 8},
      {"__hadd rounds down", (unsigned)-3},
      {"__urhadd", 0x80000001u},
      {"__funnelshift_l", 3},
      {"__funnelshift_rc clamps", 1},
      {"__int_as_float", floatBits(3.14159274f)},
      {"__longlong_as_double", doubleBits(3.141592653589793)},
      {"__double2hiint", 0x3FF00000u},
      {"__hiloint2double", doubleBits(1.0000000000000002)},
      {"__float2int_rn ties to even", 2},
      {"__float2int_rd", (unsigned)-3},
      {"__float2int_ru", 3},
      {"__float2int_rz saturates", (unsigned)INT_MAX},
      {"__float2uint_rn of a negative", 0},
      {"__float2int_rn of NaN", 0},
      {"__double2ll_rd saturates", (unsigned long long)LLONG_MIN},
      {"__int2float_rz", floatBits(16777216.0f)},
      {"__int2float_ru", floatBits(16777218.0f)},
      {"__ull2float_rd", floatBits(nextafterf(18446744073709551616.0f, 0.0f))},
      {"__double2float_rz", floatBits(thirdDown)},
      {"__double2float_ru", floatBits(third)},
      {"__fadd_rd", floatBits(1.0f)},
      {"__fadd_ru", floatBits(nextafterf(1.0f, 2.0f))},
      {"__fmul_rz", floatBits(product)},
      {"__fdiv_ru", floatBits(third)},
      {"__fdiv_rd", floatBits(thirdDown)},
      {"__fsqrt_ru", floatBits(nextafterf(sqrt2, 2.0f))},
      {"__ddiv_rz", doubleBits(-1.0 / 3.0)},
      {"__dadd_ru", doubleBits(nextafter(1.0, 2.0))},
      {"__fmaf_rd exact", floatBits(1.0f / 2048 + 1.0f / 16777216)},
      {"__ldg", 77},
      {"abs", 77},
      {"llmax", (unsigned long long)-3ll},
      {"umin and ullmax", 72},
      {"std::abs(int)", 77},
      {"memcpy", 0x8877665544332211ull},
      {"std::memcpy", 77},
      {"memset", 0xABABABABABABABABull},
      {"std::memset", 0xABABAB000000ABABull},
      {"placement new", 7705},
      {"__saturatef of NaN", 0},
      {"__saturatef of a negative", 0},
      {"__saturatef within", floatBits(0.25f)},
      {"rintf ties to even", floatBits(2.0f)},
      {"rintf of a negative tie", floatBits(-4.0f)},
      {"__float2int_rn of a negative tie", (unsigned)-2},
      {"__fdividef exact", floatBits(8.0f)},
      {"fdividef", floatBits(1.0f / 3.0f)},
      {"__umul24 keeps the low 32 bits", 0xFE000001u},
      {"__mul24 sign-extends bit 23", 0xFF000000u},
      {"__popc and __ffs of 0", 0},
      {"__ffs of the sign bit", 32},
      {"__brev", 0x80000001u},
      {"min(int, unsigned) compares unsigned", 1},
      {"max(int, unsigned) compares unsigned", 0xFFFFFFFFu},
      {"min(unsigned short, unsigned short)", 5},
      {"max(int, int)", (unsigned)-3},
      {"565 packing of unsigned shorts", (unsigned short)(77u << 11 | 63u << 5 | 19u)},
  };
  for (int i = 0; i < rowCount; ++i)
    if (out[i] != expected[i].value) {
      printf("%s: got %#llx, expected %#llx\n", expected[i].name, out[i], expected[i].value);
      ++failures;
    }

  // Block votes, over blocks of all, some and none above the threshold.
  constexpr int threads = 64, blocks = 3;
  float values[blocks * threads];
  for (int i = 0; i < threads; ++i) {
    values[i] = 2.0f;
    values[threads + i] = i % 4 == 0 ? 2.0f : 0.5f;
    values[2 * threads + i] = 0.5f;
  }
  float* deviceValues;
  float* deviceSums;
  int* deviceVotes;
  cudaMalloc(&deviceValues, sizeof values);
  cudaMalloc(&deviceSums, blocks * sizeof(float));
  cudaMalloc(&deviceVotes, 3 * blocks * sizeof(int));
  cudaMemcpy(deviceValues, values, sizeof values, cudaMemcpyHostToDevice);
  blockVotes<float, threads><<<blocks, threads, threads * sizeof(float)>>>(deviceValues, 1.0f, deviceVotes, deviceSums);
  int votes[3 * blocks];
  float sums[blocks];
  cudaMemcpy(votes, deviceVotes, sizeof votes, cudaMemcpyDeviceToHost);
  cudaMemcpy(sums, deviceSums, sizeof sums, cudaMemcpyDeviceToHost);
  const int expectedVotes[3 * blocks] = {threads, 1, 1, threads / 4, 1, 0, 0, 0, 0};
  const float expectedSums[blocks] = {2 * 2.0f * threads, 2 * (2.0f * 16 + 0.5f * 48), 2 * 0.5f * threads};
  for (int i = 0; i < 3 * blocks; ++i)
    if (votes[i] != expectedVotes[i]) {
      printf("block %d %s: got %d, expected %d\n", i / 3, i % 3 == 0 ? "__syncthreads_count" : i % 3 == 1 ? "__syncthreads_or" : "__syncthreads_and", votes[i], expectedVotes[i]);
      ++failures;
    }
  for (int b = 0; b < blocks; ++b)
    if (sums[b] != expectedSums[b]) {
      printf("block %d shared sums in a template: got %g, expected %g\n", b, sums[b], expectedSums[b]);
      ++failures;
    }

  long long* deviceTimes;
  cudaMalloc(&deviceTimes, 3 * sizeof(long long));
  timeAndArchitecture<<<1, 1>>>(deviceTimes, Settings{0});
  long long times[3];
  cudaMemcpy(times, deviceTimes, sizeof times, cudaMemcpyDeviceToHost);
  if (times[0] <= 0 || times[1] <= 0) {
    printf("clock64 and clock: %lld and %lld ticks passed, expected some\n", times[0], times[1]);
    ++failures;
  }
  // The twin takes the device path of the lowest architecture built:
  // gfx90a, compute capability 9001.0.
  if (times[2] != 9001000) {
    printf("__CUDA_ARCH__: got %lld, expected 9001000\n", times[2]);
    ++failures;
  }
  printf("device intrinsics: %d failures\n", failures);
  return failures == 0 ? 0 : 1;
}
