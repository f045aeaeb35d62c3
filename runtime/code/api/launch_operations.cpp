#include "code/api/launch_operations.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <cuda_runtime_api.h>

#include <llvm/ADT/SmallVector.h>

#include "code/kernel_call.h"
#include "code/registered_symbols.h"
#include "context/device.h"
#include "engine/api/stream_handle.h"
#include "engine/launch_attributes.h"

namespace veldo::cuda {
namespace {

/// One entry of the legacy configuration stack; the call's kernel is set at
/// launch.
struct LaunchConfiguration {
  quorvane::KernelCall call;
  CUstream stream;
};

/// Configurations nest: a configure inside a configure/launch pair is
/// launched first.
thread_local llvm::SmallVector<LaunchConfiguration, 1> configurations;

constexpr std::size_t initialArgumentCapacity = 4096;
constexpr int multiprocessorCountAttribute = 16;

/// The call carries 32 bits of dynamic shared memory; a wider size is
/// refused here, since its low bits would launch with another size. Sizes
/// that fit meet the stream's check against the device's limit.
void checkDynamicSharedMemory(std::size_t sharedMem) {
  if (sharedMem > UINT32_MAX)
    throw quorvane::ApiError(cudaErrorInvalidValue,
                             "Kernel launch requests too much shared memory. (%zu bytes of dynamic shared memory)",
                             sharedMem);
}

void fillShape(quorvane::KernelCall& call, dim3 grid, dim3 block, std::size_t sharedMem) {
  checkDynamicSharedMemory(sharedMem);
  call.grid = {grid.x, grid.y, grid.z};
  call.block = {block.x, block.y, block.z};
  call.dynamicSharedMemory = static_cast<std::uint32_t>(sharedMem);
}

int ordinalOf(quorvane::Stream& stream) { return static_cast<int>(stream.getDevice()->ordinal); }

/// The 'extra' list: (key, value) words; 1 the argument block, 2 a pointer to
/// its size, 0 the end.
void readExtra(quorvane::KernelCall& call, void** extra) {
  for (void** entry = extra;; entry += 2) {
    auto key = reinterpret_cast<std::uintptr_t>(entry[0]);
    if (key == 0) return;
    if (key == 1) {
      call.argumentPointer = entry[1];
    } else if (key == 2) {
      call.argumentSize = *static_cast<const std::size_t*>(entry[1]);
    } else {
      throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "Invalid 'extra' array");
    }
  }
}

/// The calling thread's current context replaced for a scope.
class CurrentContextOverride {
public:
  explicit CurrentContextOverride(quorvane::CUDAContext* context)
      : state(quorvane::currentThreadState()), saved(state.currentContext) {
    state.currentContext = context;
  }
  ~CurrentContextOverride() { state.currentContext = saved; }
  CurrentContextOverride(const CurrentContextOverride&) = delete;
  CurrentContextOverride& operator=(const CurrentContextOverride&) = delete;

private:
  quorvane::ThreadState& state;
  quorvane::CUDAContext* saved;
};

void throwQueryFailure(cudaError_t code) {
  if (code != cudaSuccess)
    throw quorvane::ApiError(code, "%s", "The cooperative launch limit could not be determined");
}

/// Refuses a grid that cannot be resident all at once. Both numbers are
/// taken on the stream's device, whichever device is current.
void checkCooperativeLimit(quorvane::Stream& stream, const void* func, dim3 grid, dim3 block,
                           std::size_t sharedMem) {
  int blocksPerMultiprocessor = 0;
  int multiprocessors = 0;
  {
    CurrentContextOverride current(&contextOf(stream));
    std::uint32_t blockSize = block.x * block.y * block.z;
    throwQueryFailure(cudaOccupancyMaxActiveBlocksPerMultiprocessor(
        &blocksPerMultiprocessor, func, static_cast<int>(blockSize), sharedMem));
  }
  throwQueryFailure(cudaDeviceGetAttribute(&multiprocessors, static_cast<cudaDeviceAttr>(multiprocessorCountAttribute),
                                           ordinalOf(stream)));
  quorvane::checkCooperativeGrid(std::uint64_t{grid.x} * grid.y * grid.z, multiprocessors, blocksPerMultiprocessor);
}

/// Attributes are read from the list, checked or captured, only when the
/// count says there are some.
void checkAttributeList(std::uint32_t count, const cudaLaunchAttribute* attributes) {
  if (count) checkNotNull(attributes, "attrs");
}

/// A kernel with parameters needs their pointers; the stream writes them
/// into the launch's record.
void listArguments(quorvane::KernelCall& call, void** args) {
  if (!args && !call.kernel->info->parameters.empty())
    throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "The kernel's argument pointers are null");
  call.argumentList = args;
}

void launchOnStream(quorvane::Stream& target, const void* func, dim3 grid, dim3 block, void** args,
                    std::size_t sharedMem, std::uint32_t attributeCount, const cudaLaunchAttribute* attributes) {
  quorvane::KernelCall call;
  call.setKernelSymbolFromHostFunction(func, ordinalOf(target));
  fillShape(call, grid, block, sharedMem);
  listArguments(call, args);
  target.launchKernel(call, func, attributeCount, attributes);
}

} // namespace

void launchKernelFromHostStub(const void* func, dim3 grid, dim3 block, void** args, std::size_t sharedMem,
                              CUstream stream) {
  launchOnStream(resolveStream(stream), func, grid, block, args, sharedMem, 0, nullptr);
}

void launchCooperativeKernel(const void* func, dim3 grid, dim3 block, void** args, std::size_t sharedMem,
                             CUstream stream) {
  quorvane::Stream& target = resolveStream(stream);
  checkDynamicSharedMemory(sharedMem);
  checkCooperativeLimit(target, func, grid, block, sharedMem);
  // A captured launch keeps the attribute instead: each launch of the graph
  // resets the word of the stream the graph runs on, not this one's.
  if (!target.isCapturing()) target.resetCooperativeBarrier();
  cudaLaunchAttribute cooperative{};
  cooperative.id = cudaLaunchAttributeCooperative;
  cooperative.val.cooperative = 1;
  launchOnStream(target, func, grid, block, args, sharedMem, 1, &cooperative);
}

void launchDriverKernel(CUfunction f, dim3 grid, dim3 block, unsigned sharedMem, CUstream stream,
                        void** kernelParams, void** extra, std::uint32_t attributeCount,
                        const cudaLaunchAttribute* attributes) {
  quorvane::Stream& target = resolveStream(stream);
  quorvane::KernelCall call;
  call.setKernelSymbolFromHostFunction(f, ordinalOf(target));
  fillShape(call, grid, block, sharedMem);
  if (extra)
    readExtra(call, extra);
  else
    listArguments(call, kernelParams);
  checkAttributeList(attributeCount, attributes);
  // Checked by the launch outside capture; a captured node keeps them.
  target.launchKernel(call, f, attributeCount, attributes);
}

void launchKernelFromConfig(const cudaLaunchConfig_t& config, const void* func, void** args) {
  quorvane::Stream& target = resolveStream(config.stream);
  quorvane::KernelCall call;
  fillShape(call, config.gridDim, config.blockDim, config.dynamicSmemBytes);
  call.setKernelSymbolFromHostFunction(func, ordinalOf(target));
  listArguments(call, args);
  checkAttributeList(config.numAttrs, config.attrs);
  target.launchKernel(call, func, config.numAttrs, config.attrs);
}

void pushLaunchConfiguration(dim3 grid, dim3 block, std::size_t sharedMem, CUstream stream) {
  // Resolved only by the launch, but a stale stream is refused at once.
  checkStreamHandle(stream);
  LaunchConfiguration entry;
  fillShape(entry.call, grid, block, sharedMem);
  entry.stream = stream;
  configurations.push_back(std::move(entry));
}

void setupLaunchArgument(const void* arg, std::size_t size, std::size_t offset) {
  if (configurations.empty())
    throw quorvane::ApiError(cudaErrorLaunchFailure, "%s", "Missing kernel call configuration");
  // A wrapped end would pass the size check and write far outside the bytes.
  if (size > SIZE_MAX - offset)
    throw quorvane::ApiError(cudaErrorInvalidValue, "%s", "The argument's offset and size overflow");
  std::vector<std::byte>& bytes = configurations.back().call.argumentBytes;
  if (bytes.empty() && bytes.capacity() < initialArgumentCapacity) bytes.reserve(initialArgumentCapacity);
  if (offset + size > bytes.size()) bytes.resize(offset + size);
  if (size) std::memcpy(bytes.data() + offset, arg, size);
}

void launchConfigured(const void* func) {
  if (configurations.empty())
    throw quorvane::ApiError(cudaErrorLaunchFailure, "%s", "Missing kernel call configuration");
  LaunchConfiguration entry = std::move(configurations.back());
  configurations.pop_back();
  quorvane::CUDAContext* current = quorvane::currentContextOf(quorvane::currentThreadState());
  entry.call.setKernelSymbolFromHostFunction(func, static_cast<int>(current->device->ordinal));
  resolveStream(entry.stream).launchKernel(entry.call, func, 0, nullptr);
}

} // namespace veldo::cuda
