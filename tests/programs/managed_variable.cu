// A __managed__ variable, initialized in its declaration, updated by a
// kernel and read directly by the host.
#include <cuda_runtime.h>

#include <stdio.h>

__managed__ int total = 5;

__global__ void addIndices() { atomicAdd(&total, static_cast<int>(threadIdx.x)); }

int main() {
  addIndices<<<1, 10>>>();
  if (cudaDeviceSynchronize() != cudaSuccess) return 1;
  printf("managed variable: %d\n", total);
  return total == 5 + 45 ? 0 : 1;
}
