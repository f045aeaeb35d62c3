// Vector add through every launch path of both APIs. The simulated GPU runs
// kernels on host memory, so the vectors live in ordinary host memory.
#include <cuda.h>
#include <cuda_runtime.h>

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "launch_check.h"

extern "C" cudaError_t cudaLaunchKernel_ptsz(const void*, dim3, dim3, void**, size_t, cudaStream_t);
extern "C" CUresult cuLaunchKernel_ptds(CUfunction, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned,
                                        unsigned, CUstream, void**, void**);

__global__ void vectorAdd(const float* a, const float* b, float* sum, int n) {
  int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) sum[i] = a[i] + b[i];
}

namespace {

const int n = 1000;
const unsigned blockSize = 256;
const unsigned gridSize = (n + blockSize - 1) / blockSize;

struct Vectors {
  std::vector<float> a = std::vector<float>(n), b = std::vector<float>(n), sum = std::vector<float>(n);
  const float* pa;
  const float* pb;
  float* psum;
  int count = n;
  void* args[4];
  Vectors() {
    for (int i = 0; i < n; ++i) {
      a[i] = i;
      b[i] = 2.0f * i;
    }
    pa = a.data();
    pb = b.data();
    psum = sum.data();
    args[0] = &pa;
    args[1] = &pb;
    args[2] = &psum;
    args[3] = &count;
  }
};

/// The parameter block as the kernel lays it out: three pointers and an int.
struct PackedArguments {
  const float* a;
  const float* b;
  float* sum;
  int n;
};

typedef int (*LaunchPath)(Vectors& v);

struct Path {
  const char* name;
  LaunchPath launch;
};

int chevrons(Vectors& v) {
  vectorAdd<<<gridSize, blockSize>>>(v.pa, v.pb, v.psum, v.count);
  return cudaGetLastError();
}

int runtimeLaunch(Vectors& v) {
  return cudaLaunchKernel((const void*)vectorAdd, dim3(gridSize), dim3(blockSize), v.args, 0, 0);
}

int runtimePerThread(Vectors& v) {
  return cudaLaunchKernel_ptsz((const void*)vectorAdd, dim3(gridSize), dim3(blockSize), v.args, 0, 0);
}

int runtimeWithAttributes(Vectors& v) {
  cudaLaunchAttribute attributes[2];
  memset(attributes, 0, sizeof attributes);
  attributes[0].id = cudaLaunchAttributeAccessPolicyWindow;
  attributes[1].id = cudaLaunchAttributeCooperative;
  cudaLaunchConfig_t config;
  memset(&config, 0, sizeof config);
  config.gridDim = dim3(gridSize);
  config.blockDim = dim3(blockSize);
  config.attrs = attributes;
  config.numAttrs = 2;
  return cudaLaunchKernelExC(&config, (const void*)vectorAdd, v.args);
}

int driverLaunch(Vectors& v) {
  return cuLaunchKernel((CUfunction)vectorAdd, gridSize, 1, 1, blockSize, 1, 1, 0, 0, v.args, nullptr);
}

int driverPerThread(Vectors& v) {
  return cuLaunchKernel_ptds((CUfunction)vectorAdd, gridSize, 1, 1, blockSize, 1, 1, 0, 0, v.args, nullptr);
}

int driverExtra(Vectors& v) {
  PackedArguments packed{v.pa, v.pb, v.psum, v.count};
  size_t size = sizeof packed;
  void* extra[] = {(void*)1, &packed, (void*)2, &size, (void*)0};
  // With 'extra' the parameter pointers are not read.
  void* unread[] = {nullptr, nullptr, nullptr, nullptr};
  int status = cuLaunchKernel((CUfunction)vectorAdd, gridSize, 1, 1, blockSize, 1, 1, 0, 0, unread, extra);
  // The block is copied at launch: it may go away before the kernel runs.
  memset(&packed, 0, sizeof packed);
  return status;
}

int driverWithConfig(Vectors& v) {
  CUlaunchConfig config;
  memset(&config, 0, sizeof config);
  config.gridDimX = gridSize;
  config.gridDimY = config.gridDimZ = 1;
  config.blockDimX = blockSize;
  config.blockDimY = config.blockDimZ = 1;
  return cuLaunchKernelEx(&config, (CUfunction)vectorAdd, v.args, nullptr);
}

int legacyStack(Vectors& v) {
  int status = cudaConfigureCall(dim3(gridSize), dim3(blockSize), 0, 0);
  if (status) return status;
  // Out of order: the block grows and the gap stays zero until filled.
  PackedArguments packed{v.pa, v.pb, v.psum, v.count};
  status = cudaSetupArgument(&packed.n, sizeof packed.n, offsetof(PackedArguments, n));
  if (!status) status = cudaSetupArgument(&packed.a, sizeof packed.a, offsetof(PackedArguments, a));
  if (!status) status = cudaSetupArgument(&packed.b, sizeof packed.b, offsetof(PackedArguments, b));
  if (!status) status = cudaSetupArgument(&packed.sum, sizeof packed.sum, offsetof(PackedArguments, sum));
  return status ? status : cudaLaunch((const void*)vectorAdd);
}

int cooperative(Vectors& v) {
  return cudaLaunchCooperativeKernel((const void*)vectorAdd, dim3(gridSize), dim3(blockSize), v.args, 0, 0);
}

int driverCooperative(Vectors& v) {
  return cuLaunchCooperativeKernel((CUfunction)vectorAdd, gridSize, 1, 1, blockSize, 1, 1, 0, 0, v.args);
}

} // namespace

int main() {
  const Path paths[] = {
      {"<<<>>>", chevrons},
      {"cudaLaunchKernel", runtimeLaunch},
      {"cudaLaunchKernel_ptsz", runtimePerThread},
      {"cudaLaunchKernelExC with attributes", runtimeWithAttributes},
      {"cuLaunchKernel", driverLaunch},
      {"cuLaunchKernel_ptds", driverPerThread},
      {"cuLaunchKernel with extra", driverExtra},
      {"cuLaunchKernelEx", driverWithConfig},
      {"cudaConfigureCall, cudaSetupArgument, cudaLaunch", legacyStack},
      {"cudaLaunchCooperativeKernel", cooperative},
      {"cuLaunchCooperativeKernel", driverCooperative},
  };
  for (const Path& path : paths) {
    Vectors v;
    int status = path.launch(v);
    EXPECT_TRUE(status == 0, "%s: launch gave %d", path.name, status);
    EXPECT_CODE(0, cudaDeviceSynchronize());
    int wrong = 0;
    for (int i = 0; i < n; ++i) wrong += v.sum[i] != 3.0f * i;
    EXPECT_TRUE(wrong == 0, "%s: %d wrong sums", path.name, wrong);
  }
  return finish("launch paths");
}
