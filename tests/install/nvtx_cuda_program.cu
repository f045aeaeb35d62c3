// A CUDA program annotated with NVTX as applications annotate theirs:
// ranges around its steps, named streams and devices, a domain of its own.
// It checks its results and the values the annotations return.
#include <cuda_runtime.h>
#include <nvtx3/nvToolsExt.h>
#include <nvtx3/nvToolsExtCudaRt.h>

#include <stdio.h>

__global__ void scale(float* values, float factor, int n) {
  int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) values[i] *= factor;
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
  nvtxDomainHandle_t domain = nvtxDomainCreateA("scaling");
  nvtxEventAttributes_t attributes = {};
  attributes.version = NVTX_VERSION;
  attributes.size = NVTX_EVENT_ATTRIB_STRUCT_SIZE;
  attributes.messageType = NVTX_MESSAGE_TYPE_REGISTERED;
  attributes.message.registered = nvtxDomainRegisterStringA(domain, "scale");
  const int n = 4096;
  static float values[n];
  for (int i = 0; i < n; ++i) values[i] = float(i);

  int outer = nvtxRangePushA("whole program");
  nvtxNameCudaDeviceA(0, "the GPU");
  cudaStream_t stream;
  CHECK(cudaStreamCreate(&stream));
  nvtxNameCudaStreamA(stream, "work");
  float* device;
  CHECK(cudaMalloc(&device, sizeof values));
  CHECK(cudaMemcpyAsync(device, values, sizeof values, cudaMemcpyHostToDevice, stream));
  for (int round = 0; round < 3; ++round) {
    nvtxRangeId_t range = nvtxDomainRangeStartEx(domain, &attributes);
    if (range != nvtxRangeId_t(round)) {
      printf("range %d has id %llu\n", round, (unsigned long long)range);
      return 1;
    }
    scale<<<n / 256, 256, 0, stream>>>(device, 2.0f, n);
    CHECK(cudaGetLastError());
    nvtxDomainRangeEnd(domain, range);
  }
  CHECK(cudaMemcpyAsync(values, device, sizeof values, cudaMemcpyDeviceToHost, stream));
  CHECK(cudaStreamSynchronize(stream));
  int popped = nvtxRangePop();
  for (int i = 0; i < n; ++i) {
    if (values[i] != 8.0f * i) {
      printf("values[%d] = %g, expected %g\n", i, values[i], 8.0f * i);
      return 1;
    }
  }
  CHECK(cudaFree(device));
  CHECK(cudaStreamDestroy(stream));
  nvtxDomainDestroy(domain);
  printf("nvtx cuda program: %d values scaled, push %d pop %d\n", n, outer, popped);
  return 0;
}
