// The legacy default stream and the blocking streams wait for each other's
// earlier work, so a call that waits for one reports the failure of the
// other's work it waited for: a kernel that trapped, or a copy whose SDMA
// engine stopped. Each failure is reported once, and later work runs.
//
// The failing work waits behind a gate on its stream until the waiting call
// has enqueued its own work: the call cannot find the failure before it
// waits.
#include <cuda_runtime.h>

#include <atomic>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <thread>

#include "qvsim/control.h"

__global__ void writeOrTrap(int* values, int count, int trapAt) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i == trapAt) __trap();
  if (i < count) values[i] = i;
}

namespace {

/// Copied by the engine: below the staging limit and the copy kernel's size.
constexpr size_t engineBytes = 64 << 10;
/// Copied by the copy kernel, pinned in place from pageable memory: the
/// waiting calls use no SDMA engine.
constexpr size_t kernelBytes = 2 << 20;
constexpr int kernelInts = kernelBytes / sizeof(int);
/// The status the injected failure stops the SDMA engine with.
constexpr int engineFault = 7;

enum class Failure { trap, engine };
enum class Side { blocking, legacy };
enum class Call {
  /// Synchronous calls on the legacy stream.
  memcpyToHost,
  memcpyToDevice,
  memsetPinned,
  /// An asynchronous copy that returns only once done (to pageable memory).
  waitingCopy,
  /// An asynchronous copy, then the stream's synchronize.
  copyThenSynchronize,
};

struct Row {
  const char* name;
  Failure failure;
  /// Where the failing work runs; the call runs on the other stream.
  Side failingOn;
  Call call;
};

const Row rows[] = {
    {"trap on a blocking stream, cudaMemcpy to the host", Failure::trap, Side::blocking, Call::memcpyToHost},
    {"trap on a blocking stream, cudaMemcpy to the device", Failure::trap, Side::blocking, Call::memcpyToDevice},
    {"trap on a blocking stream, cudaMemset of pinned memory", Failure::trap, Side::blocking, Call::memsetPinned},
    {"trap on a blocking stream, legacy copy and synchronize", Failure::trap, Side::blocking,
     Call::copyThenSynchronize},
    {"engine fault on a blocking stream, cudaMemcpy to the host", Failure::engine, Side::blocking,
     Call::memcpyToHost},
    {"engine fault on a blocking stream, cudaMemcpy to the device", Failure::engine, Side::blocking,
     Call::memcpyToDevice},
    {"engine fault on a blocking stream, cudaMemset of pinned memory", Failure::engine, Side::blocking,
     Call::memsetPinned},
    {"engine fault on a blocking stream, legacy copy and synchronize", Failure::engine, Side::blocking,
     Call::copyThenSynchronize},
    {"trap on the legacy stream, waiting copy on a blocking stream", Failure::trap, Side::legacy, Call::waitingCopy},
    {"trap on the legacy stream, blocking stream copy and synchronize", Failure::trap, Side::legacy,
     Call::copyThenSynchronize},
    {"engine fault on the legacy stream, waiting copy on a blocking stream", Failure::engine, Side::legacy,
     Call::waitingCopy},
    {"engine fault on the legacy stream, blocking stream copy and synchronize", Failure::engine, Side::legacy,
     Call::copyThenSynchronize},
};

struct Memory {
  int* device = nullptr;
  int* otherDevice = nullptr;
  int* pinned = nullptr;
  int* pageable = nullptr;
  int* engineSource = nullptr;
  int* engineTarget = nullptr;
};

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
  std::thread openWhenBusy(cudaStream_t watched) {
    return std::thread([this, watched] {
      while (!open && cudaStreamQuery(watched) != cudaErrorNotReady) std::this_thread::yield();
      open = true;
    });
  }
  /// A call that returned without waiting leaves nothing to watch for.
  void openNow() { open = true; }

private:
  std::atomic<bool> open{true};
};

void fail(Failure failure, cudaStream_t stream, const Memory& memory) {
  if (failure == Failure::trap) {
    writeOrTrap<<<kernelInts / 256, 256, 0, stream>>>(memory.device, kernelInts, 0);
  } else {
    qvsimInjectFailure("sdmaPacket", 1, engineFault);
    cudaMemcpyAsync(memory.engineTarget, memory.engineSource, engineBytes, cudaMemcpyDeviceToDevice, stream);
  }
}

/// The call's own result, and for a copy and synchronize the synchronize's.
cudaError_t callOn(Call call, cudaStream_t stream, const Memory& memory) {
  switch (call) {
  case Call::memcpyToHost: return cudaMemcpy(memory.pageable, memory.device, kernelBytes, cudaMemcpyDeviceToHost);
  case Call::memcpyToDevice: return cudaMemcpy(memory.otherDevice, memory.pageable, kernelBytes, cudaMemcpyHostToDevice);
  case Call::memsetPinned: return cudaMemset(memory.pinned, 1, kernelBytes);
  case Call::waitingCopy:
    return cudaMemcpyAsync(memory.pageable, memory.device, kernelBytes, cudaMemcpyDeviceToHost, stream);
  case Call::copyThenSynchronize:
    if (cudaError_t copied = cudaMemcpyAsync(memory.otherDevice, memory.device, kernelBytes,
                                             cudaMemcpyDeviceToDevice, stream);
        copied != cudaSuccess)
      return copied;
    return cudaStreamSynchronize(stream);
  }
  return cudaErrorInvalidValue;
}

cudaError_t expectedOf(Failure failure) { return failure == Failure::trap ? cudaErrorLaunchFailure : cudaErrorUnknown; }

/// Whether the row's call reported the failure, once, with later work
/// running.
bool runRow(const Row& row, cudaStream_t blocking, const Memory& memory) {
  const cudaStream_t failing = row.failingOn == Side::blocking ? blocking : cudaStreamLegacy;
  const cudaStream_t calling = row.failingOn == Side::blocking ? cudaStreamLegacy : blocking;
  if (cudaDeviceSynchronize() != cudaSuccess) return false;
  Gate gate;
  if (!gate.close(failing)) return false;
  fail(row.failure, failing, memory);
  std::thread opener = gate.openWhenBusy(calling);
  const cudaError_t reported = callOn(row.call, calling, memory);
  gate.openNow();
  opener.join();
  qvsimClearFailures();
  const cudaError_t expected = expectedOf(row.failure);
  bool passed = reported == expected;
  if (!passed)
    printf("%s: the call returned %d (%s), expected %d\n", row.name, reported, cudaGetErrorString(reported), expected);
  const cudaError_t again[] = {cudaStreamSynchronize(blocking), cudaStreamSynchronize(cudaStreamLegacy),
                               cudaDeviceSynchronize()};
  for (cudaError_t status : again)
    if (status != cudaSuccess) {
      printf("%s: the failure was reported again: %s\n", row.name, cudaGetErrorString(status));
      passed = false;
    }
  cudaGetLastError();
  const cudaError_t later = callOn(row.call, calling, memory);
  if (later != cudaSuccess) {
    printf("%s: the call failed again: %s\n", row.name, cudaGetErrorString(later));
    passed = false;
  }
  if (cudaDeviceSynchronize() != cudaSuccess) passed = false;
  return passed;
}

} // namespace

int main() {
  Memory memory;
  if (cudaMalloc(&memory.device, kernelBytes) != cudaSuccess ||
      cudaMalloc(&memory.otherDevice, kernelBytes) != cudaSuccess ||
      cudaMalloc(&memory.engineSource, engineBytes) != cudaSuccess ||
      cudaMalloc(&memory.engineTarget, engineBytes) != cudaSuccess ||
      cudaMallocHost(&memory.pinned, kernelBytes) != cudaSuccess)
    return 1;
  memory.pageable = static_cast<int*>(malloc(kernelBytes));
  memset(memory.pageable, 0, kernelBytes);
  cudaStream_t blocking = nullptr;
  if (cudaStreamCreate(&blocking) != cudaSuccess) return 1;
  // Every kernel's code on the GPU before any engine is made to fail: an
  // upload must not meet the injected fault.
  writeOrTrap<<<kernelInts / 256, 256>>>(memory.device, kernelInts, -1);
  for (const Row& row : rows)
    if (callOn(row.call, blocking, memory) != cudaSuccess || callOn(row.call, cudaStreamLegacy, memory) != cudaSuccess)
      return 1;
  if (cudaDeviceSynchronize() != cudaSuccess) return 1;
  int failed = 0;
  for (const Row& row : rows) {
    const bool passed = runRow(row, blocking, memory);
    printf("%s: %s\n", row.name, passed ? "reported once" : "FAILED");
    failed += !passed;
  }
  cudaStreamDestroy(blocking);
  return failed;
}
