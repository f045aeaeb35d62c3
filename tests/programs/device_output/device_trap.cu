// __trap() ends its kernel as a GPU trap: the runtime prints the crash
// report of the trapped wave and the next synchronization fails with
// cudaErrorLaunchFailure; the rest of the grid does not run.
#include <stdio.h>

__global__ void stopAt(int* marks, int stop) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i == stop) __trap();
  marks[i] = 1;
}

int main() {
  int* marks;
  if (cudaMallocManaged(&marks, 4096 * sizeof *marks) != cudaSuccess) return 1;
  for (int i = 0; i < 4096; ++i) marks[i] = 0;
  stopAt<<<64, 64>>>(marks, 0);
  const int failed = cudaDeviceSynchronize();
  int ran = 0;
  for (int i = 0; i < 4096; ++i) ran += marks[i];
  printf("trap: sync %d (%s), %s\n", failed, cudaGetErrorString((cudaError_t)failed),
         ran < 4096 ? "the grid ended early" : "the whole grid ran");
  return failed != cudaErrorLaunchFailure || ran == 4096;
}
