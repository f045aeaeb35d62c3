// Built without optimization: the built-in variables still resolve, in the
// code objects as in the twins.
#include <stdio.h>

__global__ void places(unsigned* out) {
  const unsigned x = blockIdx.x * blockDim.x + threadIdx.x, y = blockIdx.y * blockDim.y + threadIdx.y;
  const unsigned width = gridDim.x * blockDim.x;
  uint3 thread = threadIdx;
  dim3 block = blockDim;
  out[y * width + x] = (thread.x + thread.y * block.x) * 1000 + gridDim.y * 10 + (warpSize == 32 || warpSize == 64);
}

int main() {
  const dim3 grid(3, 2), block(8, 4);
  const unsigned count = grid.x * block.x * grid.y * block.y;
  unsigned* out;
  if (cudaMallocManaged(&out, count * sizeof *out) != cudaSuccess) return 1;
  places<<<grid, block>>>(out);
  const int status = cudaDeviceSynchronize();
  int wrong = 0;
  for (unsigned y = 0; y < grid.y * block.y; ++y)
    for (unsigned x = 0; x < grid.x * block.x; ++x) {
      const unsigned expected = ((x % block.x) + (y % block.y) * block.x) * 1000 + grid.y * 10 + 1;
      wrong += out[y * grid.x * block.x + x] != expected;
    }
  printf("built-ins at -O0: launch %d, sync %d, %d wrong\n", (int)cudaGetLastError(), status, wrong);
  return status != 0 || wrong != 0;
}
