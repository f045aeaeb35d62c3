// Template kernels with static and dynamic shared memory: each instance
// has its own static array; the dynamic array is the group's.
#include <stdio.h>

template <typename T, int Size> __global__ void reverse(T* out) {
  __shared__ T tile[Size];
  tile[threadIdx.x] = static_cast<T>(threadIdx.x);
  __syncthreads();
  out[threadIdx.x] = tile[Size - 1 - threadIdx.x];
}

template <typename T> __global__ void rotate(T* out, int by) {
  extern __shared__ unsigned char bytes[];
  T* tile = reinterpret_cast<T*>(bytes);
  tile[threadIdx.x] = static_cast<T>(threadIdx.x);
  __syncthreads();
  out[threadIdx.x] = tile[(threadIdx.x + by) % blockDim.x];
}

int main() {
  int* ints;
  double* doubles;
  if (cudaMallocManaged(&ints, 64 * sizeof *ints) != cudaSuccess ||
      cudaMallocManaged(&doubles, 64 * sizeof *doubles) != cudaSuccess)
    return 1;
  reverse<int, 64><<<1, 64>>>(ints);
  reverse<double, 32><<<1, 32>>>(doubles);
  int status = cudaDeviceSynchronize();
  int wrong = 0;
  for (int i = 0; i < 64; ++i) wrong += ints[i] != 63 - i;
  for (int i = 0; i < 32; ++i) wrong += doubles[i] != 31 - i;
  rotate<int><<<1, 64, 64 * sizeof(int)>>>(ints, 5);
  rotate<double><<<1, 48, 48 * sizeof(double)>>>(doubles, 7);
  status |= cudaDeviceSynchronize();
  for (int i = 0; i < 64; ++i) wrong += ints[i] != (i + 5) % 64;
  for (int i = 0; i < 48; ++i) wrong += doubles[i] != (i + 7) % 48;
  printf("template shared memory: sync %d, %d wrong\n", status, wrong);
  return status != 0 || wrong != 0;
}
