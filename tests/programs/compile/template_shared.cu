// Template kernels with static and dynamic shared memory: each instance
// has its own static array; the dynamic array is the group's. Many blocks
// run at once, each with its own copy of both.
#include <stdio.h>

constexpr int blocks = 64;

template <typename T, int Size> __global__ void reverse(T* out) {
  __shared__ T tile[Size];
  const int i = blockIdx.x * Size + threadIdx.x;
  tile[threadIdx.x] = static_cast<T>(i);
  __syncthreads();
  out[i] = tile[Size - 1 - threadIdx.x];
}

template <typename T> __global__ void rotate(T* out, int by) {
  extern __shared__ unsigned char bytes[];
  T* tile = reinterpret_cast<T*>(bytes);
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  tile[threadIdx.x] = static_cast<T>(i);
  __syncthreads();
  out[i] = tile[(threadIdx.x + by) % blockDim.x];
}

/// Values of a block of `size` items that read item `(t + shift) % size`.
template <typename T> int wrongIn(const T* out, int size, int shift) {
  int wrong = 0;
  for (int b = 0; b < blocks; ++b)
    for (int t = 0; t < size; ++t) wrong += out[b * size + t] != b * size + (t + shift) % size;
  return wrong;
}

int main() {
  int* ints;
  double* doubles;
  if (cudaMallocManaged(&ints, blocks * 64 * sizeof *ints) != cudaSuccess ||
      cudaMallocManaged(&doubles, blocks * 64 * sizeof *doubles) != cudaSuccess)
    return 1;
  reverse<int, 64><<<blocks, 64>>>(ints);
  reverse<double, 32><<<blocks, 32>>>(doubles);
  int status = cudaDeviceSynchronize();
  int wrong = 0;
  for (int b = 0; b < blocks; ++b) {
    for (int t = 0; t < 64; ++t) wrong += ints[b * 64 + t] != b * 64 + 63 - t;
    for (int t = 0; t < 32; ++t) wrong += doubles[b * 32 + t] != b * 32 + 31 - t;
  }
  rotate<int><<<blocks, 64, 64 * sizeof(int)>>>(ints, 5);
  rotate<double><<<blocks, 48, 48 * sizeof(double)>>>(doubles, 7);
  status |= cudaDeviceSynchronize();
  wrong += wrongIn(ints, 64, 5) + wrongIn(doubles, 48, 7);
  printf("template shared memory: sync %d, %d wrong\n", status, wrong);
  return status != 0 || wrong != 0;
}
