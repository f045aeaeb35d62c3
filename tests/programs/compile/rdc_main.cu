// Device code across units: the kernel calls a device function and reads a
// device variable that another unit defines (rdc_scale.cu), and that unit's
// own kernel runs too.
#include <stdio.h>

extern __device__ int scaled(int x);
extern __device__ int offset;
__global__ void bump(int* out);

__global__ void apply(int* out) { out[threadIdx.x] = scaled(threadIdx.x) + offset; }

int main() {
  int* out;
  if (cudaMallocManaged(&out, 32 * sizeof *out) != cudaSuccess) return 1;
  apply<<<1, 32>>>(out);
  bump<<<1, 32>>>(out);
  const int status = cudaDeviceSynchronize();
  int wrong = 0;
  for (int i = 0; i < 32; ++i) wrong += out[i] != 3 * i + 7 + 1;
  printf("device code across units: sync %d, %d wrong\n", status, wrong);
  return status != 0 || wrong != 0;
}
