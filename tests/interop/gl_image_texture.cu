// A kernel fetches a mapped GL image of the stand-in driver through a
// texture object over the mapping's CUDA array.
#include <cuda_gl_interop.h>
#include <cuda_runtime.h>
#include <dlfcn.h>

#include <stdint.h>
#include <stdio.h>

__global__ void fetchTexels(cudaTextureObject_t texture, float* out, int width, int height) {
  int x = blockIdx.x * blockDim.x + threadIdx.x;
  int y = blockIdx.y * blockDim.y + threadIdx.y;
  if (x < width && y < height) out[y * width + x] = tex2D<float>(texture, x + 0.5f, y + 0.5f);
}

#define CHECK(call)                                                           \
  do {                                                                        \
    cudaError_t status = (call);                                              \
    if (status != cudaSuccess) {                                              \
      fprintf(stderr, "%s failed: %s\n", #call, cudaGetErrorString(status)); \
      return 1;                                                               \
    }                                                                         \
  } while (0)

int main() {
  void* library = dlopen("libqvgl_standin.so", RTLD_NOW);
  if (!library) {
    fprintf(stderr, "the GL stand-in is not on the library path: %s\n", dlerror());
    return 1;
  }
  auto makeCurrent = reinterpret_cast<void (*)(int, void*, void*)>(dlsym(library, "qvglMakeCurrent"));
  auto createTexture = reinterpret_cast<uint32_t (*)(uint32_t, int32_t, uint32_t, uint32_t, uint64_t)>(
      dlsym(library, "qvglCreateTexture"));
  auto data = reinterpret_cast<void* (*)(uint32_t)>(dlsym(library, "qvglData"));
  makeCurrent(1, reinterpret_cast<void*>(0x10), reinterpret_cast<void*>(0x20));

  const int width = 64, height = 8;
  const uint32_t texture = createTexture(0x0DE1, 0x822E, width, height, width * sizeof(float));  // GL_R32F
  float* gl = static_cast<float*>(data(texture));
  for (int i = 0; i < width * height; ++i) gl[i] = 0.25f * i;

  cudaGraphicsResource_t resource = nullptr;
  CHECK(cudaGraphicsGLRegisterImage(&resource, texture, 0x0DE1, cudaGraphicsRegisterFlagsNone));
  CHECK(cudaGraphicsMapResources(1, &resource, 0));
  cudaArray_t array = nullptr;
  CHECK(cudaGraphicsSubResourceGetMappedArray(&array, resource, 0, 0));
  cudaResourceDesc resourceDesc = {};
  resourceDesc.resType = cudaResourceTypeArray;
  resourceDesc.res.array.array = array;
  cudaTextureDesc textureDesc = {};
  textureDesc.addressMode[0] = cudaAddressModeClamp;
  textureDesc.addressMode[1] = cudaAddressModeClamp;
  textureDesc.filterMode = cudaFilterModePoint;
  textureDesc.readMode = cudaReadModeElementType;
  cudaTextureObject_t object = 0;
  CHECK(cudaCreateTextureObject(&object, &resourceDesc, &textureDesc, nullptr));
  float* out = nullptr;
  CHECK(cudaMalloc(&out, width * height * sizeof(float)));
  fetchTexels<<<dim3(width / 16, height / 4), dim3(16, 4)>>>(object, out, width, height);
  CHECK(cudaGetLastError());
  float seen[width * height];
  CHECK(cudaMemcpy(seen, out, sizeof seen, cudaMemcpyDeviceToHost));
  for (int i = 0; i < width * height; ++i) {
    if (seen[i] != 0.25f * i) {
      printf("texel %d read %g, expected %g\n", i, seen[i], 0.25f * i);
      return 1;
    }
  }
  CHECK(cudaDestroyTextureObject(object));
  CHECK(cudaFree(out));
  CHECK(cudaGraphicsUnmapResources(1, &resource, 0));
  CHECK(cudaGraphicsUnregisterResource(resource));
  printf("GL image: %d texels fetched through a texture\n", width * height);
  return 0;
}
