// Half precision in device code: conversions with each rounding,
// arithmetic, comparisons, functions, pairs, shuffles and atomic addition,
// each row's bits against the host's _Float16 or the value the rounding
// rule gives.
#include <cuda_fp16.h>
#include <cuda_runtime.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

constexpr int rowCount = 30, threads = 64;

__global__ void halves(unsigned* out, const float* in) {
  __shared__ __half staged[threads];
  const unsigned t = threadIdx.x;
  staged[t] = __float2half(in[t % 4]);
  __syncthreads();
  const __half a = staged[0], b = staged[1];  // 1/3 and 0.2
  // Half values of all threads, exchanged through shuffles and summed atomically.
  const __half mine = __float2half((float)t);
  const __half other = __shfl_xor_sync(0xFFFFFFFFu, mine, 1);
  __half* total = reinterpret_cast<__half*>(out + rowCount);
  atomicAdd(total + 1, __float2half(0.5f));
  __half2* pairTotal = reinterpret_cast<__half2*>(out + rowCount + 1);
  atomicAdd(pairTotal, __halves2half2(__float2half(1.0f), __float2half(0.25f)));
  if (t == 5) out[rowCount + 2] = __half_as_ushort(other);
  if (t != 0) return;
  int r = 0;
  out[r++] = __half_as_ushort(a);
  out[r++] = __half_as_ushort(__float2half_rz(in[0]));
  out[r++] = __half_as_ushort(__float2half_ru(in[0]));
  out[r++] = __half_as_ushort(__float2half_rd(-in[0]));
  out[r++] = __half_as_ushort(__float2half(70000.0f));
  out[r++] = __half_as_ushort(__float2half_rz(70000.0f));
  out[r++] = __half_as_ushort(__float2half(in[2]));  // 1e-7: subnormal
  out[r++] = __float_as_uint(__half2float(__ushort_as_half(0x3C01)));
  out[r++] = __half_as_ushort(__hadd(a, b));
  out[r++] = __half_as_ushort(__hsub(b, a));
  out[r++] = __half_as_ushort(__hmul(a, b));
  out[r++] = __half_as_ushort(__hdiv(b, a));
  out[r++] = __half_as_ushort(__hfma(a, b, a));
  out[r++] = __half_as_ushort(hsqrt(b));
  out[r++] = __half_as_ushort(__hneg(a));
  out[r++] = __half_as_ushort(__habs(__hneg(b)));
  out[r++] = __hlt(b, a) | __hgt(b, a) << 1 | __heq(a, a) << 2 | __hne(a, b) << 3 | (a >= b) << 4 | (a == b) << 5;
  out[r++] = __hisnan(staged[3]) | (__hisinf(__float2half(70000.0f)) == 1) << 1;
  out[r++] = __half_as_ushort(__hmax(staged[3], b));
  out[r++] = (unsigned)__half2int_rn(__float2half(2.5f));
  out[r++] = (unsigned)__half2int_rd(__float2half(-2.25f));
  const __half2 pair = __floats2half2_rn(1.5f, -2.0f);
  const __half2 product = pair * __halves2half2(a, b);
  out[r++] = __half_as_ushort(__low2half(product));
  out[r++] = __half_as_ushort(__high2half(product));
  out[r++] = __float_as_uint(__high2float(__hadd2(pair, pair)));
  __half sum = a;
  sum += b;
  sum *= __float2half(2.0f);
  out[r++] = __half_as_ushort(sum);
  out[r++] = __half_as_ushort(-a + b);
  out[r++] = __half_as_ushort(__half(3));  // from an int
  out[r++] = __float_as_uint((float)__half(0.75));
  out[r++] = __half_as_ushort(hfloor(__float2half(-1.5f)));
  out[r++] = __half_as_ushort(hrcp(__float2half(4.0f)));
}

unsigned short bitsOf(_Float16 h) {
  unsigned short bits;
  memcpy(&bits, &h, 2);
  return bits;
}
unsigned floatBits(float f) {
  unsigned bits;
  memcpy(&bits, &f, 4);
  return bits;
}

int main() {
  const float in[4] = {1.0f / 3.0f, 0.2f, 1e-7f, NAN};
  float* deviceIn;
  unsigned* deviceOut;
  cudaMalloc(&deviceIn, sizeof in);
  cudaMalloc(&deviceOut, (rowCount + 3) * sizeof(unsigned));
  cudaMemset(deviceOut, 0, (rowCount + 3) * sizeof(unsigned));
  cudaMemcpy(deviceIn, in, sizeof in, cudaMemcpyHostToDevice);
  halves<<<1, threads>>>(deviceOut, deviceIn);
  unsigned out[rowCount + 3];
  if (cudaMemcpy(out, deviceOut, sizeof out, cudaMemcpyDeviceToHost) != cudaSuccess) return 1;
  const _Float16 a = (_Float16)in[0], b = (_Float16)in[1];
  const _Float16 pairProduct[2] = {(_Float16)((_Float16)1.5f * a), (_Float16)((_Float16)-2.0f * b)};
  _Float16 sum = (_Float16)(a + b);
  sum = (_Float16)(sum * (_Float16)2.0f);
  struct Expected {
    const char* name;
    unsigned value;
  } const expected[rowCount] = {
      {"__float2half", bitsOf(a)},
      {"__float2half_rz", 0x3555},
      {"__float2half_ru", 0x3556},
      {"__float2half_rd of a negative", 0xB556},
      {"__float2half overflows to infinity", 0x7C00},
      {"__float2half_rz overflows to the largest", 0x7BFF},
      {"__float2half of a subnormal", bitsOf((_Float16)1e-7f)},
      {"__half2float", floatBits(1.0009765625f)},
      {"__hadd", bitsOf((_Float16)(a + b))},
      {"__hsub", bitsOf((_Float16)(b - a))},
      {"__hmul", bitsOf((_Float16)(a * b))},
      {"__hdiv", bitsOf((_Float16)(b / a))},
      {"__hfma", bitsOf((_Float16)fma((double)a, (double)b, (double)a))},
      {"hsqrt", bitsOf((_Float16)sqrtf((float)b))},
      {"__hneg", bitsOf((_Float16)-a)},
      {"__habs", bitsOf(b)},
      {"comparisons", 1 | 0 << 1 | 1 << 2 | 1 << 3 | 1 << 4 | 0 << 5},
      {"__hisnan and __hisinf", 3},
      {"__hmax of NaN and a number", bitsOf(b)},
      {"__half2int_rn ties to even", 2},
      {"__half2int_rd", (unsigned)-3},
      {"__half2 product low", bitsOf(pairProduct[0])},
      {"__half2 product high", bitsOf(pairProduct[1])},
      {"__hadd2 high", floatBits(-4.0f)},
      {"__half += and *=", bitsOf(sum)},
      {"unary minus and +", bitsOf((_Float16)(-a + b))},
      {"__half from int", 0x4200},
      {"__half to float", floatBits(0.75f)},
      {"hfloor", bitsOf((_Float16)-2.0f)},
      {"hrcp", bitsOf((_Float16)0.25f)},
  };
  int failures = 0;
  for (int i = 0; i < rowCount; ++i)
    if (out[i] != expected[i].value) {
      printf("%s: got %#x, expected %#x\n", expected[i].name, out[i], expected[i].value);
      ++failures;
    }
  // 64 additions of 0.5 to the upper half of a word, leaving the lower alone.
  const unsigned atomics = out[rowCount];
  if (atomics != (unsigned)bitsOf((_Float16)32.0f) << 16) {
    printf("atomicAdd(__half*): word %#x, expected %#x\n", atomics, (unsigned)bitsOf((_Float16)32.0f) << 16);
    ++failures;
  }
  const unsigned pairWord = out[rowCount + 1];
  const unsigned pairExpected = bitsOf((_Float16)64.0f) | (unsigned)bitsOf((_Float16)16.0f) << 16;
  if (pairWord != pairExpected) {
    printf("atomicAdd(__half2*): word %#x, expected %#x\n", pairWord, pairExpected);
    ++failures;
  }
  if (out[rowCount + 2] != bitsOf((_Float16)4.0f)) {
    printf("__shfl_xor_sync of a __half: got %#x, expected %#x\n", out[rowCount + 2], bitsOf((_Float16)4.0f));
    ++failures;
  }
  printf("device half: %d failures\n", failures);
  return failures == 0 ? 0 : 1;
}
