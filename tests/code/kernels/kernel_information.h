// Device-side helpers of the test kernels: CUDA-style keywords without the
// GPU headers, and the kernel information objects (".ki") that the
// application compiler emits beside each kernel, computed from the kernel's
// own parameter types.
#pragma once

#define __global__ __attribute__((global))
#define __device__ __attribute__((device))
#define __launch_bounds__(maxThreads) __attribute__((amdgpu_flat_work_group_size(1, maxThreads)))

#include "../../../tools/cuda-compile/include/qvcc/kernel_information.h"

/// The kernel's information object with its maximum block size.
template <typename Kernel> constexpr auto kernelInformation(Kernel kernel, unsigned maxThreads) {
  auto info = qvcc::kernelInformation(kernel);
  info.header = maxThreads;
  return info;
}

/// Emits the ".ki" object of `kernel` under the symbol `name`.
#define KERNEL_INFORMATION(variable, name, kernel, maxThreads)                                  \
  extern __device__ __attribute__((used, section(".AMDGPU.kinfo"))) const auto variable        \
      __asm__(name) = kernelInformation(kernel, maxThreads)
