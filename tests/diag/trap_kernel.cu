// A kernel with debug information whose store the crash-report tests point
// the trapped program counter at: an inlined call, so the backtrace has two
// frames.
#define __global__ __attribute__((global))
#define __device__ __attribute__((device))

__device__ __attribute__((noinline)) float twice(float x) {
  return x * 2.0f;
}

__device__ __attribute__((always_inline)) void store(float* out, int n, float value) {
  out[n] = value;
}

__global__ void fault(float* out, int n) {
  store(out, n, twice(out[0]));
}
