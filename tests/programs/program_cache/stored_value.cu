#include <cstdio>
#include <cuda_runtime.h>
#ifdef __CUDA_ARCH__
#include "device_value.h"
#endif

__global__ void store(unsigned* out) {
#ifdef __CUDA_ARCH__
  *out = deviceValue;
#endif
}

int main() {
  unsigned* value = nullptr;
  if (cudaMallocManaged(&value, sizeof *value) != cudaSuccess) return 2;
  store<<<1, 1>>>(value);
  if (cudaDeviceSynchronize() != cudaSuccess) return 3;
  std::printf("value %u\n", *value);
  return 0;
}
