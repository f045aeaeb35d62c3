// A texture fetch: CPU twins cannot run it, so the compile must fail.
__global__ void fetch(cudaTextureObject_t texture, float* values) {
  values[threadIdx.x] = tex1Dfetch<float>(texture, threadIdx.x);
}
int main() { return 0; }
