// Sums an array with one partial sum per block: each block reduces its
// items in dynamic shared memory, meeting at __syncthreads between steps.
#include <cuda_runtime.h>

#include <stdio.h>

__global__ void blockSums(const int* values, int* sums, int n) {
  extern __shared__ int partial[];
  const unsigned local = threadIdx.x;
  const unsigned i = blockIdx.x * blockDim.x + local;
  partial[local] = i < n ? values[i] : 0;
  __syncthreads();
  for (unsigned stride = blockDim.x / 2; stride > 0; stride /= 2) {
    if (local < stride) partial[local] += partial[local + stride];
    __syncthreads();
  }
  if (local == 0) sums[blockIdx.x] = partial[0];
}

int main() {
  const int n = 5000, block = 128, blocks = (n + block - 1) / block;
  static int values[n], sums[blocks];
  long long expected = 0;
  for (int i = 0; i < n; ++i) expected += values[i] = (i * 7) % 13 - 3;
  int *deviceValues, *deviceSums;
  if (cudaMalloc(&deviceValues, sizeof values) != cudaSuccess || cudaMalloc(&deviceSums, sizeof sums) != cudaSuccess)
    return 1;
  cudaMemcpy(deviceValues, values, sizeof values, cudaMemcpyHostToDevice);
  blockSums<<<blocks, block, block * sizeof(int)>>>(deviceValues, deviceSums, n);
  if (cudaMemcpy(sums, deviceSums, sizeof sums, cudaMemcpyDeviceToHost) != cudaSuccess) return 1;
  long long total = 0;
  for (int b = 0; b < blocks; ++b) total += sums[b];
  printf("block reduction: total %lld, expected %lld\n", total, expected);
  return total == expected ? 0 : 1;
}
