// A __device__ array written by one kernel and read by another, then read
// by the host with cudaMemcpyFromSymbol; and a __device__ array set by the
// host with cudaMemcpyToSymbol at an offset.
#include <cuda_runtime.h>

#include <stdio.h>

const int size = 256;
__device__ int squares[size];
__device__ int weights[4] = {1, 1, 1, 1};

__global__ void fillSquares() {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < size) squares[i] = i * i;
}

__global__ void weightedSum(long long* total) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  // CUDA adds 64-bit integers as unsigned: two's complement sums agree.
  if (i < size)
    atomicAdd(reinterpret_cast<unsigned long long*>(total),
              static_cast<unsigned long long>(static_cast<long long>(squares[i]) * weights[i % 4]));
}

int main() {
  const int host[2] = {2, 3};
  if (cudaMemcpyToSymbol(weights, host, sizeof host, 2 * sizeof(int)) != cudaSuccess) return 1;
  long long* total;
  if (cudaMalloc(&total, sizeof *total) != cudaSuccess) return 1;
  cudaMemset(total, 0, sizeof *total);
  fillSquares<<<4, 64>>>();
  weightedSum<<<8, 32>>>(total);
  long long sum = 0;
  int squaresBack[size];
  cudaMemcpy(&sum, total, sizeof sum, cudaMemcpyDeviceToHost);
  if (cudaMemcpyFromSymbol(squaresBack, squares, sizeof squaresBack) != cudaSuccess) return 1;
  const int weight[4] = {1, 1, 2, 3};
  long long expected = 0;
  int mismatches = 0;
  for (int i = 0; i < size; ++i) {
    expected += static_cast<long long>(i) * i * weight[i % 4];
    mismatches += squaresBack[i] != i * i;
  }
  printf("device array: sum %lld, expected %lld, %d squares wrong\n", sum, expected, mismatches);
  return sum == expected && mismatches == 0 ? 0 : 1;
}
