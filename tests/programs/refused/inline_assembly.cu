// Inline assembly in a kernel: CPU twins cannot run it, so the compile must fail.
__global__ void pause() { asm volatile("s_nop 0"); }
int main() { return 0; }
