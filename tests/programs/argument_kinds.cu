// A kernel taking every kind of argument by value: 8-, 16-, 32- and 64-bit
// scalars, floating point, pointers, a small structure and a 1 KiB one. It
// writes back what it received so the host can compare.
#include <cuda_runtime.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

struct Pair {
  int16_t a;
  double b;
};

struct Large {
  uint32_t words[256];
};

struct Received {
  int8_t c;
  uint16_t s;
  int32_t i;
  uint64_t l;
  float f;
  double d;
  Pair pair;
  uint64_t largeSum;
  uint32_t largeLast;
};

__global__ void echo(int8_t c, Received* out, uint16_t s, Pair pair, int32_t i, Large large, uint64_t l, float f,
                     double d) {
  uint64_t sum = 0;
  for (int w = 0; w < 256; ++w) sum += large.words[w];
  *out = Received{c, s, i, l, f, d, pair, sum, large.words[255]};
}

int main() {
  Large large;
  uint64_t sum = 0;
  for (int w = 0; w < 256; ++w) sum += large.words[w] = 0x01000000u * (w % 7) + w;
  Received* deviceOut;
  cudaMalloc(&deviceOut, sizeof(Received));
  echo<<<1, 1>>>(-5, deviceOut, 0xBEEF, Pair{-300, 2.5}, -123456789, large, 0x0123456789ABCDEFull, 1.5f, -0.125);
  Received got;
  memset(&got, 0, sizeof got);
  if (cudaMemcpy(&got, deviceOut, sizeof got, cudaMemcpyDeviceToHost) != cudaSuccess) return 1;
  const bool same = got.c == -5 && got.s == 0xBEEF && got.i == -123456789 && got.l == 0x0123456789ABCDEFull &&
                    got.f == 1.5f && got.d == -0.125 && got.pair.a == -300 && got.pair.b == 2.5 &&
                    got.largeSum == sum && got.largeLast == large.words[255];
  printf("argument kinds: %s\n", same ? "all received" : "mismatch");
  return same ? 0 : 1;
}
