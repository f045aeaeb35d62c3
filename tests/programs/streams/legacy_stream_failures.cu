// The legacy default stream and the blocking streams (the per-thread stream
// among them) wait for each other's earlier work, so a call that waits for
// one reports the failure of the other's work it waited for: a kernel that
// trapped, or a copy whose SDMA engine stopped. Each failure is reported
// once, and later work runs: also where the stopped engine failed the
// calling stream's own copy as well, and where the call waits on an event.
//
// The failing work waits behind a gate on its stream until the waiting call
// has enqueued its own work: the call cannot find the failure before it
// waits.
#include <cuda_runtime.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <thread>

#include "failing_work.h"

namespace {

using failing_work::Failure;
using failing_work::Gate;

/// Copied by the engine: below the staging limit and the copy kernel's size.
constexpr size_t engineBytes = 64 << 10;
/// Copied by the copy kernel, pinned in place from pageable memory: the
/// waiting calls use no SDMA engine.
constexpr size_t kernelBytes = 2 << 20;
constexpr int kernelInts = kernelBytes / sizeof(int);
enum class Side { blocking, perThread, legacy };
enum class Call {
  /// Synchronous calls on the legacy stream.
  memcpyToHost,
  memcpyToDevice,
  memsetPinned,
  /// Staged through the stream's buffer, then copied by the SDMA engine
  /// (which the injected fault stops with the failing stream's copy).
  smallMemcpyToDevice,
  /// An event recorded on the calling stream, then waited for.
  eventWait,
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
    {"engine fault on a blocking stream, small cudaMemcpy to the device", Failure::engine, Side::blocking,
     Call::smallMemcpyToDevice},
    {"engine fault on the per-thread stream, small cudaMemcpy to the device", Failure::engine, Side::perThread,
     Call::smallMemcpyToDevice},
    {"engine fault on the per-thread stream, cudaMemcpy to the host", Failure::engine, Side::perThread,
     Call::memcpyToHost},
    {"trap on the per-thread stream, cudaMemcpy to the host", Failure::trap, Side::perThread, Call::memcpyToHost},
    {"engine fault on a blocking stream, legacy event wait", Failure::engine, Side::blocking, Call::eventWait},
    {"engine fault on the per-thread stream, legacy event wait", Failure::engine, Side::perThread, Call::eventWait},
    {"trap on a blocking stream, legacy event wait", Failure::trap, Side::blocking, Call::eventWait},
    {"engine fault on the legacy stream, event wait on a blocking stream", Failure::engine, Side::legacy,
     Call::eventWait},
    {"trap on the legacy stream, event wait on a blocking stream", Failure::trap, Side::legacy, Call::eventWait},
};

struct Memory {
  int* device = nullptr;
  int* otherDevice = nullptr;
  int* pinned = nullptr;
  int* pageable = nullptr;
  int* engineSource = nullptr;
  int* engineTarget = nullptr;
  cudaEvent_t event = nullptr;
};

void fail(Failure failure, cudaStream_t stream, const Memory& memory) {
  failing_work::fail(failure, stream, {memory.device, kernelInts, memory.engineTarget, memory.engineSource, engineBytes});
}

/// The call's own result, and for a copy and synchronize the synchronize's.
cudaError_t callOn(Call call, cudaStream_t stream, const Memory& memory) {
  switch (call) {
  case Call::memcpyToHost: return cudaMemcpy(memory.pageable, memory.device, kernelBytes, cudaMemcpyDeviceToHost);
  case Call::memcpyToDevice: return cudaMemcpy(memory.otherDevice, memory.pageable, kernelBytes, cudaMemcpyHostToDevice);
  case Call::memsetPinned: return cudaMemset(memory.pinned, 1, kernelBytes);
  case Call::smallMemcpyToDevice:
    return cudaMemcpy(memory.otherDevice, memory.pageable, engineBytes, cudaMemcpyHostToDevice);
  case Call::eventWait:
    if (cudaError_t recorded = cudaEventRecord(memory.event, stream); recorded != cudaSuccess) return recorded;
    return cudaEventSynchronize(memory.event);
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

/// Whether the row's call reported the failure, once, with later work
/// running.
bool runRow(const Row& row, cudaStream_t blocking, const Memory& memory) {
  const cudaStream_t failing = row.failingOn == Side::blocking    ? blocking
                               : row.failingOn == Side::perThread ? cudaStreamPerThread
                                                                  : cudaStreamLegacy;
  const cudaStream_t calling = row.failingOn == Side::legacy ? blocking : cudaStreamLegacy;
  if (cudaDeviceSynchronize() != cudaSuccess) return false;
  Gate gate;
  if (!gate.close(failing)) return false;
  fail(row.failure, failing, memory);
  std::thread opener = gate.openWhenBusy(calling);
  const cudaError_t reported = callOn(row.call, calling, memory);
  gate.openNow();
  opener.join();
  qvsimClearFailures();
  bool passed = failing_work::reportedAsExpected(row.name, reported, row.failure);
  const cudaError_t again[] = {cudaStreamSynchronize(failing), cudaStreamSynchronize(calling),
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
      cudaMallocHost(&memory.pinned, kernelBytes) != cudaSuccess ||
      cudaEventCreateWithFlags(&memory.event, cudaEventDisableTiming) != cudaSuccess)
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
  cudaEventDestroy(memory.event);
  cudaStreamDestroy(blocking);
  return failed;
}
