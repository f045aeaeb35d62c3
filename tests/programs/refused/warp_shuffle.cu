// A warp shuffle: CPU twins cannot run it, so the compile must fail.
__global__ void rotate(int* values) {
  values[threadIdx.x] = __shfl_sync(0xFFFFFFFFu, values[threadIdx.x], threadIdx.x + 1);
}
int main() { return 0; }
