// Device-side helpers of the test kernels: CUDA-style keywords without the
// GPU headers, and the kernel information objects (".ki") that the
// application compiler emits beside each kernel, computed from the kernel's
// own parameter types.
#pragma once

#define __global__ __attribute__((global))
#define __device__ __attribute__((device))
#define __launch_bounds__(maxThreads) __attribute__((amdgpu_flat_work_group_size(1, maxThreads)))

typedef unsigned long long KernelInfoHeader;

/// {u64 header, u32 count, count x {u32 offset, u32 size}}, unaligned.
template <unsigned Count> struct KernelInformationObject {
  KernelInfoHeader header;
  unsigned count;
  unsigned parameters[Count == 0 ? 1 : 2 * Count];
} __attribute__((packed));

/// Kernel arguments lie in order, each at its natural alignment.
template <typename... Parameters>
constexpr KernelInformationObject<sizeof...(Parameters)> kernelInformation(void (*)(Parameters...),
                                                                           unsigned maxThreads) {
  KernelInformationObject<sizeof...(Parameters)> info{};
  info.header = maxThreads;
  info.count = sizeof...(Parameters);
  unsigned offset = 0;
  unsigned index = 0;
  ((offset = (offset + alignof(Parameters) - 1) / alignof(Parameters) * alignof(Parameters),
    info.parameters[2 * index] = offset, info.parameters[2 * index + 1] = sizeof(Parameters),
    offset += sizeof(Parameters), ++index),
   ...);
  return info;
}

/// Emits the ".ki" object of `kernel` under the symbol `name`.
#define KERNEL_INFORMATION(variable, name, kernel, maxThreads)                                  \
  extern __device__ __attribute__((used, section(".AMDGPU.kinfo"))) const auto variable        \
      __asm__(name) = kernelInformation(kernel, maxThreads)
