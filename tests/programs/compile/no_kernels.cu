// A .cu file with host code only.
#include <stdio.h>

int main() {
  int count = 0;
  const int status = cudaGetDeviceCount(&count);
  printf("no kernels: %d device(s), status %d\n", count, status);
  return status != 0 || count < 1;
}
