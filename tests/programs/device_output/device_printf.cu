// Device printf through the runtime's device printf ring: each conversion
// kind with the argument sizes device code passes, texts inline, messages
// longer than one ring record, and messages of many work-items. The output
// is compared with device_printf.expected.
#include <stdio.h>

__global__ void conversions(const char* text) {
  printf("no arguments\n");
  printf("ints: %d %i %d %u %lld %llu %hd\n", -7, 42, (char)'A', 4000000000u, -9000000000ll, 18000000000000000000ull,
         (short)-3);
  printf("bases: %x %X %o %#x %08x\n", 255, 0xBEEFu, 8, 31, 0x1234);
  printf("floats: %f %.2f %e %g %G %10.3f|\n", 1.5f, 3.14159, 12345.678, 0.0001, 1e20, -2.5);
  printf("chars and strings: %c%c [%s] [%10s] [%-6s] [%s]\n", 'o', 'k', "inline", text, "left", (const char*)nullptr);
  printf("percent: 100%% of %d\n", 3);
  printf("pointer: %p\n", (void*)0x1234);
  printf("a long message that spans more than one record of the ring: %s %s %d %d %d\n",
         "0123456789abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ9876543210", 1, 2, 3);
  printf("fewer arguments than conversions: %d %d\n", 5);
  printf("no newline, ");
  printf("then one\n");
}

__global__ void items() {
  if (threadIdx.x % 32 == 0) printf("block %u item %u\n", blockIdx.x, threadIdx.x);
}

int main() {
  char* text;
  if (cudaMallocManaged(&text, 16) != cudaSuccess) return 1;
  snprintf(text, 16, "managed");
  conversions<<<1, 1>>>(text);
  int status = cudaDeviceSynchronize();
  items<<<1, 128>>>();
  status |= cudaDeviceSynchronize();
  printf("host: sync %d\n", status);
  return status != 0;
}
