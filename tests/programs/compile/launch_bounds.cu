// __launch_bounds__ is honoured: the kernel's attributes report its bound,
// a launch within it runs and a launch above it is refused, as every launch
// above a kernel's maximum block size is, without running the kernel.
#include <cuda.h>
#include <stdio.h>

__global__ void __launch_bounds__(128) bounded(int* out) { out[threadIdx.x] += 1; }
__global__ void __launch_bounds__(256, 2) boundedWithBlocks(int* out) { out[threadIdx.x] += 1; }
__global__ void unbounded(int* out) { out[threadIdx.x] += 1; }

struct Case {
  const char* name;
  const void* kernel;
  int bound;
};

int main() {
  int* out;
  if (cudaMallocManaged(&out, 1024 * sizeof *out) != cudaSuccess) return 1;
  const Case cases[] = {{"__launch_bounds__(128)", (const void*)bounded, 128},
                        {"__launch_bounds__(256, 2)", (const void*)boundedWithBlocks, 256},
                        {"no bounds", (const void*)unbounded, 1024}};
  int failures = 0;
  for (const Case& c : cases) {
    cudaFuncAttributes attributes{};
    int driverValue = 0;
    // The runtime takes a kernel's host function as its driver function.
    const int queried = cudaFuncGetAttributes(&attributes, c.kernel) |
                        cuFuncGetAttribute(&driverValue, CU_FUNC_ATTRIBUTE_MAX_THREADS_PER_BLOCK, (CUfunction)c.kernel);
    for (int i = 0; i < 1024; ++i) out[i] = 0;
    void* arguments[] = {&out};
    const int within = cudaLaunchKernel(c.kernel, dim3(1), dim3(c.bound), arguments, 0, 0);
    const int withinSync = cudaDeviceSynchronize();
    const int above = c.bound < 1024 ? cudaLaunchKernel(c.kernel, dim3(1), dim3(c.bound + 1), arguments, 0, 0)
                                     : cudaErrorInvalidValue;
    const int aboveSync = cudaDeviceSynchronize();
    int ran = 0;
    for (int i = 0; i < 1024; ++i) ran += out[i];
    const bool good = queried == 0 && attributes.maxThreadsPerBlock == c.bound && driverValue == c.bound &&
                      within == 0 && withinSync == 0 && above == cudaErrorInvalidValue && aboveSync == 0 &&
                      ran == c.bound;
    printf("%s: %s (attributes %d, driver %d, launch of %d: %d, of %d: %d, %d items ran)\n", c.name,
           good ? "honoured" : "NOT HONOURED", attributes.maxThreadsPerBlock, driverValue, c.bound, within,
           c.bound + 1, above, ran);
    failures += !good;
  }
  return failures;
}
