// A host function's address passed to a kernel: no device code can call it.
__host__ __device__ int twice(int x) { return 2 * x; }

__global__ void apply(int (*function)(int), int* out) { *out = function(3); }

int main() {
  apply<<<1, 1>>>(twice, nullptr);
  return 0;
}
