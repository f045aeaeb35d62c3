/* A program built as users build against the installed tree: the public
 * headers and -lquorvane, nothing else. It detects the API the way helper
 * headers do, by the published include guards. Compiled as C and as C++. */
#include <stdio.h>

#include <cuda.h>
#include <cuda_runtime.h>

#if !defined(__cuda_cuda_h__) || !defined(__CUDA_RUNTIME_H__) || !defined(__CUDA_RUNTIME_API_H__) || \
    !defined(__DRIVER_TYPES_H__)
#error "the installed headers do not define the published include guards"
#endif

int main(void) {
  int count = 0;
  char name[128];
  if (cudaGetDeviceCount(&count) != cudaSuccess) return 1;
  if (cuDeviceGetName(name, (int)sizeof name, 0) != CUDA_SUCCESS) return 2;
  printf("devices: %d\nfirst: %s\n", count, name);
  return 0;
}
