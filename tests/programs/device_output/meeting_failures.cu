// Work-items that wait for each other where they can never meet end their
// kernel instead of hanging it: run as twins, the simulated GPU's queue
// fails with the twin's reason. A trap in one work-group of a cooperative
// grid releases the groups waiting for it at the grid barrier.
//   meeting_failures outside: grid.sync() outside a cooperative launch
//   meeting_failures apart: a warp primitive and a block barrier at once
//   meeting_failures tile: a tile of two warps' barrier and a block barrier at once
//   meeting_failures trap: a cooperative grid whose block 0 traps
#include <cooperative_groups.h>
#include <stdio.h>
#include <string.h>

namespace cg = cooperative_groups;

__global__ void syncGrid(int* marks, int trapping) {
  if ((int)blockIdx.x == trapping && threadIdx.x == 0) __trap();
  marks[blockIdx.x] = 1;
  cg::this_grid().sync();
  marks[blockIdx.x] = 2;
}

/// Lane 0 waits at a shuffle with lane 1, which waits at the block barrier.
__global__ void apart(int* marks) {
  int value = (int)threadIdx.x;
  if (threadIdx.x == 0)
    value = __shfl_sync(0x3u, value, 1);
  else
    __syncthreads();
  marks[threadIdx.x] = value;
}

/// The first warp of a 64-thread tile waits at the tile's barrier, the
/// second at the block barrier.
__global__ void tileApart(int* marks) {
  const cg::thread_block_tile<64> tile = cg::tiled_partition<64>(cg::this_thread_block());
  if (threadIdx.x < 32)
    tile.sync();
  else
    __syncthreads();
  marks[threadIdx.x] = 1;
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  int* marks;
  if (cudaMallocManaged(&marks, 64 * sizeof *marks) != cudaSuccess) return 1;
  memset(marks, 0, 64 * sizeof *marks);
  if (strcmp(mode, "outside") == 0) {
    syncGrid<<<4, 32>>>(marks, -1);
  } else if (strcmp(mode, "apart") == 0) {
    apart<<<1, 32>>>(marks);
  } else if (strcmp(mode, "tile") == 0) {
    tileApart<<<1, 64>>>(marks);
  } else if (strcmp(mode, "trap") == 0) {
    int trapping = 0;
    void* arguments[] = {&marks, &trapping};
    const cudaError_t launched = cudaLaunchCooperativeKernel((const void*)syncGrid, dim3(16), dim3(32), arguments, 0, 0);
    if (launched != cudaSuccess) {
      printf("cooperative launch: %s\n", cudaGetErrorString(launched));
      return 1;
    }
  } else {
    return 2;
  }
  const int status = cudaDeviceSynchronize();
  int passed = 0;
  for (int i = 0; i < 64; ++i) passed += marks[i] == 2;
  printf("%s: sync %d (%s), %d blocks passed the grid barrier\n", mode, status,
         cudaGetErrorString((cudaError_t)status), passed);
  return status != cudaErrorLaunchFailure || passed != 0;
}
