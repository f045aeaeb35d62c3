// A failed device assert ends its kernel as a GPU trap: the runtime prints
// the crash report of the trapped wave and the assertion message, and the
// next synchronization fails with cudaErrorAssert, which the last error
// keeps until it is read; the device then runs further kernels.
#include <assert.h>
#include <stdio.h>

__global__ void check(const int* values) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  assert(values[i] >= 0);
}

__global__ void fill(int* values) { values[threadIdx.x] = 1; }

int main() {
  int* values;
  if (cudaMallocManaged(&values, 64 * sizeof *values) != cudaSuccess) return 1;
  for (int i = 0; i < 64; ++i) values[i] = i == 35 ? -1 : i;
  check<<<2, 32>>>(values);
  const int failed = cudaDeviceSynchronize();
  const int peeked = cudaPeekAtLastError();
  const int last = cudaGetLastError();
  const int cleared = cudaGetLastError();
  fill<<<1, 64>>>(values);
  const int after = cudaDeviceSynchronize();
  printf("assert: sync %d (%s), last error %d %d then %d, then %d, value %d\n", failed,
         cudaGetErrorString((cudaError_t)failed), peeked, last, cleared, after, values[35]);
  return failed != cudaErrorAssert || last != cudaErrorAssert || cleared != cudaSuccess || after != cudaSuccess ||
         values[35] != 1;
}
