// Kernels the simulated GPU cannot tell apart by their code key: two of
// identical code, and two whose code differs only in the device variable a
// relocation points at. Each launch must run its own kernel's twin on its
// own variable.
#include <cuda_runtime.h>

#include <stdio.h>

__device__ int first;
__device__ int second;

__global__ void fillOnes(int* values) { values[threadIdx.x] = 1; }
__global__ void fillOnesToo(int* values) { values[threadIdx.x] = 1; }

__global__ void countInFirst() { atomicAdd(&first, 1); }
__global__ void countInSecond() { atomicAdd(&second, 1); }

int main() {
  const int n = 32;
  int* values;
  if (cudaMalloc(&values, 2 * n * sizeof(int)) != cudaSuccess) return 1;
  cudaMemset(values, 0, 2 * n * sizeof(int));
  fillOnes<<<1, n>>>(values);
  fillOnesToo<<<1, n>>>(values + n);
  countInFirst<<<1, 3>>>();
  countInSecond<<<1, 5>>>();
  if (cudaDeviceSynchronize() != cudaSuccess || cudaGetLastError() != cudaSuccess) return 1;
  int host[2 * n];
  cudaMemcpy(host, values, sizeof host, cudaMemcpyDeviceToHost);
  int ones = 0;
  for (int value : host) ones += value == 1;
  int counts[2] = {-1, -1};
  if (cudaMemcpyFromSymbol(&counts[0], first, sizeof(int)) != cudaSuccess) return 1;
  if (cudaMemcpyFromSymbol(&counts[1], second, sizeof(int)) != cudaSuccess) return 1;
  printf("identical kernels: %d ones, counts %d and %d\n", ones, counts[0], counts[1]);
  return ones == 2 * n && counts[0] == 3 && counts[1] == 5 ? 0 : 1;
}
