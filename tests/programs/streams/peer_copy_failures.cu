// A synchronous copy that touches another GPU's memory is ordered with that
// GPU's work, and so reports its failures as a copy on that GPU would: a
// trap of that GPU's kernels that has arrived, before the copy does
// anything; and, for a copy that returns only once done (to or from host
// memory), the failure of the work it waited for there, a trap or a
// stopped SDMA engine. Each failure is reported once: both GPUs' later
// synchronizations succeed, and the same call made again works.
// Where the two GPUs can reach each other, peer access is enabled; where
// they cannot, the copies go through the host.
#include <cuda_runtime.h>

#include <atomic>
#include <stdio.h>
#include <stdlib.h>
#include <thread>

#include "failing_work.h"

namespace {

using failing_work::Failure;
using failing_work::Gate;
using failing_work::synchronizeBoth;

constexpr int ints = 65536;
constexpr size_t bytes = ints * sizeof(int);
/// Copied by the SDMA engine on the failing device.
constexpr size_t engineBytes = 64 << 10;
/// Whether the failure has arrived when the copy is made, or the failing
/// work waits behind a gate until the copy has enqueued its wait.
enum class Timing { arrived, pending };
enum class Call {
  /// Into the calling device's memory from the failing device's.
  peerFromFailing,
  /// Into the failing device's memory.
  peerToFailing,
  /// The failing device's memory to pageable host memory.
  toHost,
  /// Pageable host memory to the failing device's memory.
  fromHost,
};

struct Row {
  const char* name;
  Failure failure;
  Timing timing;
  Call call;
  /// The device whose blocking stream fails; the other one is current.
  int failingDevice;
};

const Row rows[] = {
    {"arrived trap on device 1, cudaMemcpyPeer from it", Failure::trap, Timing::arrived, Call::peerFromFailing, 1},
    {"arrived trap on device 1, cudaMemcpyPeer to it", Failure::trap, Timing::arrived, Call::peerToFailing, 1},
    {"arrived trap on device 0, cudaMemcpyPeer from it", Failure::trap, Timing::arrived, Call::peerFromFailing, 0},
    {"arrived trap on device 0, cudaMemcpy of its memory to the host", Failure::trap, Timing::arrived, Call::toHost,
     0},
    {"pending trap on device 0, cudaMemcpy of its memory to the host", Failure::trap, Timing::pending, Call::toHost,
     0},
    {"pending trap on device 0, cudaMemcpy from the host to its memory", Failure::trap, Timing::pending,
     Call::fromHost, 0},
    {"pending trap on device 1, cudaMemcpy of its memory to the host", Failure::trap, Timing::pending, Call::toHost,
     1},
    {"pending engine fault on device 0, cudaMemcpy of its memory to the host", Failure::engine, Timing::pending,
     Call::toHost, 0},
    {"pending engine fault on device 1, cudaMemcpy from the host to its memory", Failure::engine, Timing::pending,
     Call::fromHost, 1},
};

struct DeviceMemory {
  int* values = nullptr;
  int* engineSource = nullptr;
  int* engineTarget = nullptr;
  cudaStream_t blocking = nullptr;
};

DeviceMemory devices[2];
int* pageable = nullptr;

void fail(Failure failure, const DeviceMemory& memory) {
  failing_work::fail(failure, memory.blocking,
                     {memory.values, ints, memory.engineTarget, memory.engineSource, engineBytes});
}

/// Makes the failing work on `stream` and returns once it is done: a host
/// function enqueued behind it (while a gate holds it, so that no trap has
/// arrived to refuse the enqueue) has run.
bool failAndAwait(Failure failure, const DeviceMemory& memory) {
  static std::atomic<bool> done;
  done = false;
  Gate gate;
  if (!gate.close(memory.blocking)) return false;
  fail(failure, memory);
  const bool marked = cudaLaunchHostFunc(memory.blocking, [](void*) { done = true; }, nullptr) == cudaSuccess;
  gate.openNow();
  while (marked && !done) std::this_thread::yield();
  return marked;
}

cudaError_t callOn(Call call, int failingDevice) {
  const int current = 1 - failingDevice;
  if (cudaSetDevice(current) != cudaSuccess) return cudaErrorInvalidDevice;
  int* failing = devices[failingDevice].values;
  int* calling = devices[current].values;
  switch (call) {
  case Call::peerFromFailing: return cudaMemcpyPeer(calling, current, failing, failingDevice, bytes);
  case Call::peerToFailing: return cudaMemcpyPeer(failing, failingDevice, calling, current, bytes);
  case Call::toHost: return cudaMemcpy(pageable, failing, bytes, cudaMemcpyDefault);
  case Call::fromHost: return cudaMemcpy(failing, pageable, bytes, cudaMemcpyDefault);
  }
  return cudaErrorInvalidValue;
}

bool runRow(const Row& row) {
  if (!synchronizeBoth(row.name)) return false;
  const DeviceMemory& failing = devices[row.failingDevice];
  cudaSetDevice(row.failingDevice);
  cudaError_t reported;
  if (row.timing == Timing::arrived) {
    if (!failAndAwait(row.failure, failing)) return false;
    reported = callOn(row.call, row.failingDevice);
  } else {
    Gate gate;
    if (!gate.close(failing.blocking)) return false;
    fail(row.failure, failing);
    std::thread opener = gate.openWhenBusy(cudaStreamLegacy, row.failingDevice);
    reported = callOn(row.call, row.failingDevice);
    gate.openNow();
    opener.join();
  }
  qvsimClearFailures();
  bool passed = failing_work::reportedAsExpected(row.name, reported, row.failure);
  passed = synchronizeBoth(row.name) && passed;
  if (const cudaError_t later = callOn(row.call, row.failingDevice); later != cudaSuccess) {
    printf("%s: the copy failed again: %s\n", row.name, cudaGetErrorString(later));
    passed = false;
  }
  return synchronizeBoth(row.name) && passed;
}

} // namespace

int main() {
  int peer = 0;
  if (cudaDeviceCanAccessPeer(&peer, 0, 1) != cudaSuccess) return 1;
  pageable = static_cast<int*>(calloc(ints, sizeof(int)));
  for (int device = 0; device < 2; ++device) {
    DeviceMemory& memory = devices[device];
    if (cudaSetDevice(device) != cudaSuccess || cudaMalloc(&memory.values, bytes) != cudaSuccess ||
        cudaMalloc(&memory.engineSource, engineBytes) != cudaSuccess ||
        cudaMalloc(&memory.engineTarget, engineBytes) != cudaSuccess || cudaStreamCreate(&memory.blocking) != cudaSuccess)
      return 1;
    if (peer && cudaDeviceEnablePeerAccess(1 - device, 0) != cudaSuccess) return 1;
    // The kernel's code on the GPU before any engine is made to fail: an
    // upload must not meet the injected fault.
    writeOrTrap<<<ints / 256, 256>>>(memory.values, ints, -1);
    if (cudaDeviceSynchronize() != cudaSuccess) return 1;
  }
  for (const Row& row : rows)
    if (callOn(row.call, row.failingDevice) != cudaSuccess) return 1;
  int failed = 0;
  for (const Row& row : rows) {
    const bool passed = runRow(row);
    printf("%s: %s\n", row.name, passed ? "reported once" : "FAILED");
    failed += !passed;
  }
  return failed;
}
