// A device variable holding a device function's address: twins would read
// the device's code address and call it.
__device__ int twice(int x) { return 2 * x; }

typedef int (*Function)(int);
__device__ Function chosen = twice;

__global__ void apply(int* out) { *out = chosen(3); }

int main() {
  apply<<<1, 1>>>(nullptr);
  return 0;
}
