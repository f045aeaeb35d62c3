// The bodies behind the launch entry points of both APIs; each throws its
// failure and returns nothing.
#pragma once

#include <cstdint>

#include <cuda.h>
#include <cuda_runtime_api.h>

namespace veldo::cuda {

/// cudaLaunchKernel: the kernel of `func` on the stream's device, its
/// arguments packed by the kernel's parameter layout.
void launchKernelFromHostStub(const void* func, dim3 grid, dim3 block, void** args, std::size_t sharedMem,
                              CUstream stream);
/// The block limit of cooperative launches, then the stream's barrier word is
/// zeroed and the kernel launched as above.
void launchCooperativeKernel(const void* func, dim3 grid, dim3 block, void** args, std::size_t sharedMem,
                             CUstream stream);
/// cuLaunchKernel and cuLaunchKernelEx: arguments from `extra` when given,
/// else from kernelParams. The attributes are checked and not applied; a
/// captured launch keeps them in its node.
void launchDriverKernel(CUfunction f, dim3 grid, dim3 block, unsigned sharedMem, CUstream stream,
                        void** kernelParams, void** extra, std::uint32_t attributeCount,
                        const cudaLaunchAttribute* attributes);
/// cudaLaunchKernelExC.
void launchKernelFromConfig(const cudaLaunchConfig_t& config, const void* func, void** args);

/// The legacy triple over the calling thread's configuration stack.
void pushLaunchConfiguration(dim3 grid, dim3 block, std::size_t sharedMem, CUstream stream);
void setupLaunchArgument(const void* arg, std::size_t size, std::size_t offset);
void launchConfigured(const void* func);

} // namespace veldo::cuda
