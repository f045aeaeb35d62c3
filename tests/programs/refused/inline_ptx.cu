// PTX assembly in a kernel, as CUDA programs write it: operands AMDGPU's
// constraints also name ("r"), which reach the compiler's IR, and those
// only PTX has ("l"), which the front end refuses. Neither compiles.
__global__ void laneOf(unsigned* lanes) {
  unsigned lane;
  asm("mov.u32 %0, %%laneid;" : "=r"(lane));
  lanes[threadIdx.x] = lane;
}

#ifdef WITH_PTX_ONLY_CONSTRAINT
__global__ void timerOf(unsigned long long* times) {
  unsigned long long time;
  asm volatile("mov.u64 %0, %%globaltimer;" : "=l"(time));
  times[threadIdx.x] = time;
}
#endif

int main() { return 0; }
