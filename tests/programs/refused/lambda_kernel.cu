// A kernel instantiated for a lambda has no name C++ can spell outside it.
template <typename F> __global__ void apply(F f, int* out) { out[threadIdx.x] = f(threadIdx.x); }

void launch(int* out) { apply<<<1, 32>>>([] __device__(int i) { return 2 * i; }, out); }
