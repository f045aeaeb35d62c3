// Work that fails on the simulated GPU, for the programs that check how its
// failure is reported: a kernel that traps, or a copy whose SDMA engine the
// simulator's test control stops. A gate holds the failing work until the
// call under test has enqueued its wait, so that the call cannot find the
// failure before it waits.
#pragma once

#include <cuda_runtime.h>

#include <atomic>
#include <stddef.h>
#include <stdio.h>
#include <thread>

#include "qvsim/control.h"

__global__ void writeOrTrap(int* values, int count, int trapAt) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i == trapAt) __trap();
  if (i < count) values[i] = i;
}

namespace failing_work {

/// The status the injected failure stops the SDMA engine with.
constexpr int engineFault = 7;

enum class Failure { trap, engine };

inline const char* nameOf(Failure failure) { return failure == Failure::trap ? "trap" : "engine fault"; }

/// What a call reports for the failure.
inline cudaError_t expectedOf(Failure failure) {
  return failure == Failure::trap ? cudaErrorLaunchFailure : cudaErrorUnknown;
}

/// Whether the call named `name` reported the failure; says what it
/// reported instead when it did not.
inline bool reportedAsExpected(const char* name, cudaError_t reported, Failure failure) {
  const cudaError_t expected = expectedOf(failure);
  if (reported == expected) return true;
  printf("%s: the call returned %d (%s), expected %d\n", name, reported, cudaGetErrorString(reported), expected);
  return false;
}

/// Synchronizes both GPUs of a two-GPU machine: true when neither reports
/// a failure, which the call under test (named `name`) should have
/// reported; says which did otherwise.
inline bool synchronizeBoth(const char* name) {
  bool passed = true;
  for (int device = 0; device < 2; ++device) {
    cudaSetDevice(device);
    if (const cudaError_t status = cudaDeviceSynchronize(); status != cudaSuccess) {
      printf("%s: device %d reported the failure again: %s\n", name, device, cudaGetErrorString(status));
      passed = false;
    }
  }
  cudaGetLastError();
  return passed;
}

/// Where the failing work writes: `ints` ints for the trapping kernel,
/// `engineBytes` bytes copied by the SDMA engine.
struct Target {
  int* values;
  int ints;
  void* engineTarget;
  const void* engineSource;
  size_t engineBytes;
};

/// Enqueues the failing work on `stream`.
inline void fail(Failure failure, cudaStream_t stream, const Target& target) {
  if (failure == Failure::trap) {
    writeOrTrap<<<(target.ints + 255) / 256, 256, 0, stream>>>(target.values, target.ints, 0);
  } else {
    qvsimInjectFailure("sdmaPacket", 1, engineFault);
    cudaMemcpyAsync(target.engineTarget, target.engineSource, target.engineBytes, cudaMemcpyDeviceToDevice, stream);
  }
}

/// Holds a stream's later work until opened, from another thread, once the
/// watched stream has work pending, or by `openNow`.
class Gate {
public:
  bool close(cudaStream_t stream) {
    open = false;
    return cudaLaunchHostFunc(stream, [](void* flag) {
      while (!static_cast<std::atomic<bool>*>(flag)->load()) std::this_thread::yield();
    }, &open) == cudaSuccess;
  }
  /// `device`: the device current on the watching thread, for a watched
  /// handle that names a default stream of it; -1 leaves it as it is.
  std::thread openWhenBusy(cudaStream_t watched, int device = -1) {
    return std::thread([this, watched, device] {
      if (device >= 0) cudaSetDevice(device);
      while (!open && cudaStreamQuery(watched) != cudaErrorNotReady) std::this_thread::yield();
      open = true;
    });
  }
  /// A call that returned without waiting leaves nothing to watch for.
  void openNow() { open = true; }

private:
  std::atomic<bool> open{true};
};

} // namespace failing_work
