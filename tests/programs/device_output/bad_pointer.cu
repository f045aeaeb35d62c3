// Invalid accesses of a kernel are the GPU's memory faults: the runtime's
// system-event report names the fault and the device, and the process
// ends. "read" reads an unmapped address; "write" writes a read-only page.
#include <stdio.h>
#include <string.h>

__global__ void readFrom(const int* address, int* out) { *out = *address; }
__global__ void writeTo(char* address) { address[1] = 'x'; }

static const char readOnly[] = "read-only text";

int main(int argc, char** argv) {
  int* out;
  if (argc < 2 || cudaMallocManaged(&out, sizeof *out) != cudaSuccess) return 1;
  if (strcmp(argv[1], "read") == 0)
    readFrom<<<1, 1>>>(reinterpret_cast<const int*>(0x1000), out);
  else
    writeTo<<<1, 1>>>(const_cast<char*>(readOnly));
  const int status = cudaDeviceSynchronize();
  printf("bad pointer: the process went on, sync %d\n", status);
  return 1;
}
