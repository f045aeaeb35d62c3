// A kernel reads and changes a GL buffer of the stand-in driver through
// its mapping; GL sees the change once the buffer is unmapped.
#include <cuda_gl_interop.h>
#include <cuda_runtime.h>
#include <dlfcn.h>

#include <stdint.h>
#include <stdio.h>

__global__ void scaleAndAdd(int* values, int n, int add) {
  int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) values[i] = values[i] * 2 + add;
}

#define CHECK(call)                                                           \
  do {                                                                        \
    cudaError_t status = (call);                                              \
    if (status != cudaSuccess) {                                              \
      fprintf(stderr, "%s failed: %s\n", #call, cudaGetErrorString(status)); \
      return 1;                                                               \
    }                                                                         \
  } while (0)

template <typename Function> Function standin(void* library, const char* name) {
  return reinterpret_cast<Function>(dlsym(library, name));
}

int main() {
  void* library = dlopen("libqvgl_standin.so", RTLD_NOW);
  if (!library) {
    fprintf(stderr, "the GL stand-in is not on the library path: %s\n", dlerror());
    return 1;
  }
  auto makeCurrent = standin<void (*)(int, void*, void*)>(library, "qvglMakeCurrent");
  auto createBuffer = standin<uint32_t (*)(uint64_t)>(library, "qvglCreateBuffer");
  auto data = standin<void* (*)(uint32_t)>(library, "qvglData");
  makeCurrent(1, reinterpret_cast<void*>(0x10), reinterpret_cast<void*>(0x20));

  const int n = 5000;
  const uint32_t buffer = createBuffer(n * sizeof(int));
  int* gl = static_cast<int*>(data(buffer));
  for (int i = 0; i < n; ++i) gl[i] = i;

  cudaGraphicsResource_t resource = nullptr;
  CHECK(cudaGraphicsGLRegisterBuffer(&resource, buffer, cudaGraphicsRegisterFlagsNone));
  CHECK(cudaGraphicsMapResources(1, &resource, 0));
  int* mapped = nullptr;
  size_t size = 0;
  CHECK(cudaGraphicsResourceGetMappedPointer(reinterpret_cast<void**>(&mapped), &size, resource));
  if (size != n * sizeof(int)) {
    printf("mapped size %zu, expected %zu\n", size, n * sizeof(int));
    return 1;
  }
  scaleAndAdd<<<(n + 255) / 256, 256>>>(mapped, n, 7);
  CHECK(cudaGetLastError());
  int first[4];
  CHECK(cudaMemcpy(first, mapped, sizeof first, cudaMemcpyDeviceToHost));
  for (int i = 0; i < 4; ++i) {
    if (first[i] != 2 * i + 7) {
      printf("mapped[%d] = %d after the kernel, expected %d\n", i, first[i], 2 * i + 7);
      return 1;
    }
  }
  const int marker = -1;
  CHECK(cudaMemcpy(mapped + n - 1, &marker, sizeof marker, cudaMemcpyHostToDevice));
  CHECK(cudaGraphicsUnmapResources(1, &resource, 0));
  for (int i = 0; i < n - 1; ++i) {
    if (gl[i] != 2 * i + 7) {
      printf("GL buffer[%d] = %d, expected %d\n", i, gl[i], 2 * i + 7);
      return 1;
    }
  }
  if (gl[n - 1] != marker) {
    printf("GL buffer's last value %d, expected %d\n", gl[n - 1], marker);
    return 1;
  }
  CHECK(cudaGraphicsUnregisterResource(resource));
  printf("GL buffer: %d values changed by the kernel and a copy\n", n);
  return 0;
}
