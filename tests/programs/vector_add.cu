// Adds two vectors on the GPU and checks the sum on the host.
#include <cuda_runtime.h>

#include <stdio.h>
#include <stdlib.h>

__global__ void vectorAdd(const float* a, const float* b, float* sum, int n) {
  int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) sum[i] = a[i] + b[i];
}

#define CHECK(call)                                                             \
  do {                                                                          \
    cudaError_t status = (call);                                                \
    if (status != cudaSuccess) {                                                \
      fprintf(stderr, "%s failed: %s\n", #call, cudaGetErrorString(status));   \
      return 1;                                                                 \
    }                                                                           \
  } while (0)

int main() {
  const int n = 1000;
  float a[n], b[n], sum[n];
  for (int i = 0; i < n; ++i) {
    a[i] = i;
    b[i] = 2.0f * i;
  }
  float *da, *db, *dsum;
  CHECK(cudaMalloc(&da, sizeof a));
  CHECK(cudaMalloc(&db, sizeof b));
  CHECK(cudaMalloc(&dsum, sizeof sum));
  CHECK(cudaMemcpy(da, a, sizeof a, cudaMemcpyHostToDevice));
  CHECK(cudaMemcpy(db, b, sizeof b, cudaMemcpyHostToDevice));
  vectorAdd<<<(n + 255) / 256, 256>>>(da, db, dsum, n);
  CHECK(cudaGetLastError());
  CHECK(cudaMemcpy(sum, dsum, sizeof sum, cudaMemcpyDeviceToHost));
  for (int i = 0; i < n; ++i) {
    if (sum[i] != 3.0f * i) {
      printf("vector add: sum[%d] = %g, expected %g\n", i, sum[i], 3.0f * i);
      return 1;
    }
  }
  CHECK(cudaFree(da));
  CHECK(cudaFree(db));
  CHECK(cudaFree(dsum));
  printf("vector add: %d sums correct\n", n);
  return 0;
}
