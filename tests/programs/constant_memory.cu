// Scales values by coefficients held in __constant__ memory, set with
// cudaMemcpyToSymbol, and reads a __device__ counter back with
// cudaMemcpyFromSymbol.
#include <cuda_runtime.h>

#include <stdio.h>

__constant__ float coefficients[4];
__device__ unsigned evaluated;

__global__ void polynomial(const float* x, float* y, int n) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i >= n) return;
  float value = 0.0f;
  for (int c = 3; c >= 0; --c) value = value * x[i] + coefficients[c];
  y[i] = value;
  atomicAdd(&evaluated, 1u);
}

int main() {
  const int n = 64;
  const float host[4] = {1.0f, -2.0f, 0.5f, 0.25f};
  float x[n], y[n];
  for (int i = 0; i < n; ++i) x[i] = 0.125f * i;
  float *deviceX, *deviceY;
  cudaMalloc(&deviceX, sizeof x);
  cudaMalloc(&deviceY, sizeof y);
  cudaMemcpy(deviceX, x, sizeof x, cudaMemcpyHostToDevice);
  if (cudaMemcpyToSymbol(coefficients, host, sizeof host) != cudaSuccess) return 1;
  polynomial<<<2, 32>>>(deviceX, deviceY, n);
  unsigned count = 0;
  cudaMemcpy(y, deviceY, sizeof y, cudaMemcpyDeviceToHost);
  if (cudaMemcpyFromSymbol(&count, evaluated, sizeof count) != cudaSuccess) return 1;
  int failures = count != n;
  for (int i = 0; i < n; ++i) {
    const float expected = ((0.25f * x[i] + 0.5f) * x[i] - 2.0f) * x[i] + 1.0f;
    failures += y[i] != expected;
  }
  printf("constant memory: %d mismatches, %u evaluated\n", failures, count);
  return failures == 0 ? 0 : 1;
}
