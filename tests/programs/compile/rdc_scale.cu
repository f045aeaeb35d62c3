// The other unit of rdc_main.cu: a device function, a device variable and
// a kernel.
__device__ int offset = 7;

__device__ int scaled(int x) { return 3 * x; }

__global__ void bump(int* out) { out[threadIdx.x] += 1; }
