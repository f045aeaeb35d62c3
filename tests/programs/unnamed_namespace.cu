// Kernels and a device variable in unnamed namespaces, which the device
// code names with the unit's suffix.
#include <cuda_runtime.h>

#include <stdio.h>

namespace {
__device__ int calls;
__global__ void fillSevens(int* out) {
  out[threadIdx.x] = 7;
  atomicAdd(&calls, 1);
}
} // namespace

namespace outer {
namespace {
__global__ void increment(int* out) { out[threadIdx.x] += 1; }
} // namespace
} // namespace outer

int main() {
  const int n = 4;
  int* values;
  if (cudaMalloc(&values, n * sizeof(int)) != cudaSuccess) return 1;
  fillSevens<<<1, n>>>(values);
  outer::increment<<<1, n>>>(values);
  int host[n];
  int count = 0;
  cudaMemcpy(host, values, sizeof host, cudaMemcpyDeviceToHost);
  if (cudaMemcpyFromSymbol(&count, calls, sizeof count) != cudaSuccess) return 1;
  int eights = 0;
  for (int value : host) eights += value == 8;
  printf("unnamed namespace: %d eights, %d calls\n", eights, count);
  return eights == n && count == n ? 0 : 1;
}
