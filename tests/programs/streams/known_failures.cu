// A kernel that trapped, once its context's flags say so, is reported by the
// next copy, fill or launch made on any stream of the context, once, and the
// same call made again works. A copy whose SDMA engine stopped is held by its
// stream: a call that waits for that work reports it (a synchronous copy to
// or from pageable host memory, when the legacy rule orders it behind the
// failed stream); every other call runs behind it and leaves it to the next
// wait, once.
//
// The failing work waits behind a gate until a host function that marks its
// end is enqueued after it; the run waits for that mark, so the failure is
// known, and nothing has taken it, before the call is made.
#include <cuda_runtime.h>

#include <atomic>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <thread>
#include <vector>

#include "qvsim/control.h"

constexpr int ints = 16384;
constexpr size_t bytes = ints * sizeof(int);
/// A 2D and 3D view of the same bytes.
constexpr size_t rowBytes = 256;
constexpr size_t rows = bytes / rowBytes;
constexpr size_t slices = 4;
/// Every call writes this byte into every byte of its destination.
constexpr int patternByte = 0x5A;
constexpr int pattern = 0x5A5A5A5A;
/// The status the injected failure stops the SDMA engine with.
constexpr int engineFault = 7;

__device__ int symbolData[ints];

__global__ void fillInts(int* values, int count, int value) {
  const int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < count) values[i] = value;
}

__global__ void trapOnce(int* values) {
  values[threadIdx.x] = 1;
  __trap();
}

namespace {

enum class Target { device, pinned, pageable, array, symbol };

struct Memory {
  int* source = nullptr;
  int* device = nullptr;
  int* pinnedSource = nullptr;
  int* pinned = nullptr;
  int* pageableSource = nullptr;
  int* pageable = nullptr;
  cudaArray_t array = nullptr;
  int* engineSource = nullptr;
  int* engineTarget = nullptr;
};

/// A call on the legacy stream (a synchronous one) or on `stream`.
using Run = cudaError_t (*)(cudaStream_t stream, const Memory& memory);

struct Call {
  const char* name;
  Run run;
  /// Where the call writes the pattern.
  Target target;
  /// Whether it returns only once its stream's earlier work has ended, and
  /// so reports that work's held failure.
  bool waitsForEarlierWork = false;
};

cudaPitchedPtr pitched(void* pointer) { return make_cudaPitchedPtr(pointer, rowBytes, rowBytes, rows / slices); }

const Call calls[] = {
    {"cudaMemset of device memory", [](cudaStream_t, const Memory& m) { return cudaMemset(m.device, patternByte, bytes); },
     Target::device},
    {"cudaMemcpy host to device",
     [](cudaStream_t, const Memory& m) {
       return cudaMemcpy(m.device, m.pageableSource, bytes, cudaMemcpyHostToDevice);
     },
     Target::device, true},
    {"cudaMemcpy device to host",
     [](cudaStream_t, const Memory& m) { return cudaMemcpy(m.pageable, m.source, bytes, cudaMemcpyDeviceToHost); },
     Target::pageable, true},
    {"cudaMemcpy device to device",
     [](cudaStream_t, const Memory& m) { return cudaMemcpy(m.device, m.source, bytes, cudaMemcpyDeviceToDevice); },
     Target::device},
    {"cudaMemcpy host to host",
     [](cudaStream_t, const Memory& m) {
       return cudaMemcpy(m.pageable, m.pageableSource, bytes, cudaMemcpyHostToHost);
     },
     Target::pageable, true},
    {"cudaMemcpy2D device to device",
     [](cudaStream_t, const Memory& m) {
       return cudaMemcpy2D(m.device, rowBytes, m.source, rowBytes, rowBytes, rows, cudaMemcpyDeviceToDevice);
     },
     Target::device},
    {"cudaMemsetAsync", [](cudaStream_t s, const Memory& m) { return cudaMemsetAsync(m.device, patternByte, bytes, s); },
     Target::device},
    {"cudaMemset2DAsync",
     [](cudaStream_t s, const Memory& m) {
       return cudaMemset2DAsync(m.device, rowBytes, patternByte, rowBytes, rows, s);
     },
     Target::device},
    {"cudaMemcpyAsync host to device",
     [](cudaStream_t s, const Memory& m) {
       return cudaMemcpyAsync(m.device, m.pinnedSource, bytes, cudaMemcpyHostToDevice, s);
     },
     Target::device},
    {"cudaMemcpyAsync device to host",
     [](cudaStream_t s, const Memory& m) {
       return cudaMemcpyAsync(m.pinned, m.source, bytes, cudaMemcpyDeviceToHost, s);
     },
     Target::pinned},
    {"cudaMemcpyAsync device to device",
     [](cudaStream_t s, const Memory& m) {
       return cudaMemcpyAsync(m.device, m.source, bytes, cudaMemcpyDeviceToDevice, s);
     },
     Target::device},
    {"cudaMemcpy2DAsync",
     [](cudaStream_t s, const Memory& m) {
       return cudaMemcpy2DAsync(m.device, rowBytes, m.source, rowBytes, rowBytes, rows, cudaMemcpyDeviceToDevice, s);
     },
     Target::device},
    {"cudaMemcpy3DAsync",
     [](cudaStream_t s, const Memory& m) {
       cudaMemcpy3DParms p = {};
       p.srcPtr = pitched(m.source);
       p.dstPtr = pitched(m.device);
       p.extent = make_cudaExtent(rowBytes, rows / slices, slices);
       p.kind = cudaMemcpyDeviceToDevice;
       return cudaMemcpy3DAsync(&p, s);
     },
     Target::device},
    {"cudaMemcpy2DToArrayAsync",
     [](cudaStream_t s, const Memory& m) {
       return cudaMemcpy2DToArrayAsync(m.array, 0, 0, m.source, rowBytes, rowBytes, rows, cudaMemcpyDeviceToDevice,
                                       s);
     },
     Target::array},
    {"cudaMemcpyToSymbolAsync",
     [](cudaStream_t s, const Memory& m) {
       return cudaMemcpyToSymbolAsync(symbolData, m.source, bytes, 0, cudaMemcpyDeviceToDevice, s);
     },
     Target::symbol},
    {"cudaMemcpyPeerAsync",
     [](cudaStream_t s, const Memory& m) { return cudaMemcpyPeerAsync(m.device, 0, m.source, 0, bytes, s); },
     Target::device},
    {"kernel launch",
     [](cudaStream_t s, const Memory& m) {
       fillInts<<<ints / 256, 256, 0, s>>>(m.device, ints, pattern);
       return cudaGetLastError();
     },
     Target::device},
};

enum class Failure { trap, engine };
enum class StreamKind { legacy, blocking, nonBlocking };

struct Scenario {
  const char* name;
  Failure failure;
  StreamKind failingOn;
  /// The synchronous calls run on the legacy stream, the asynchronous ones
  /// on a stream of this kind: the blocking stream (which may be the failing
  /// one), or a non-blocking stream that is not the failing one.
  StreamKind callsOn;
  /// Whether the calls' streams are ordered behind the failing stream.
  bool ordered;
};

const Scenario scenarios[] = {
    {"trap on a blocking stream, calls on it", Failure::trap, StreamKind::blocking, StreamKind::blocking, true},
    {"trap on a non-blocking stream, calls on another", Failure::trap, StreamKind::nonBlocking,
     StreamKind::nonBlocking, false},
    {"engine fault on a blocking stream, calls on it", Failure::engine, StreamKind::blocking, StreamKind::blocking,
     true},
    {"engine fault on the legacy stream, calls on a blocking stream", Failure::engine, StreamKind::legacy,
     StreamKind::blocking, true},
    {"engine fault on a non-blocking stream, calls on another", Failure::engine, StreamKind::nonBlocking,
     StreamKind::nonBlocking, false},
};

struct Streams {
  cudaStream_t blocking = nullptr;
  cudaStream_t nonBlocking = nullptr;
  cudaStream_t otherNonBlocking = nullptr;

  cudaStream_t failing(const Scenario& s) const {
    return s.failingOn == StreamKind::legacy ? cudaStreamLegacy
           : s.failingOn == StreamKind::blocking ? blocking
                                                 : nonBlocking;
  }
  cudaStream_t calling(const Scenario& s) const {
    return s.callsOn == StreamKind::blocking ? blocking : otherNonBlocking;
  }
};

cudaError_t expectedAtCall(const Scenario& s, const Call& call) {
  if (s.failure == Failure::trap) return cudaErrorLaunchFailure;
  return s.ordered && call.waitsForEarlierWork ? cudaErrorUnknown : cudaSuccess;
}

cudaError_t failureOf(const Scenario& s) {
  return s.failure == Failure::trap ? cudaErrorLaunchFailure : cudaErrorUnknown;
}

void waitUntilSet(void* flag) {
  while (!static_cast<std::atomic<bool>*>(flag)->load()) std::this_thread::yield();
}

void set(void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }

/// Makes the scenario's work fail and returns once it has ended, with its
/// failure unreported.
bool failAndWait(const Scenario& s, cudaStream_t failing, const Memory& memory) {
  std::atomic<bool> open{false}, ended{false};
  if (cudaLaunchHostFunc(failing, waitUntilSet, &open) != cudaSuccess) return false;
  if (s.failure == Failure::trap) {
    trapOnce<<<1, 64, 0, failing>>>(memory.engineTarget);
  } else {
    qvsimInjectFailure("sdmaPacket", 1, engineFault);
    cudaMemcpyAsync(memory.engineTarget, memory.engineSource, bytes, cudaMemcpyDeviceToDevice, failing);
  }
  const bool marked = cudaLaunchHostFunc(failing, set, &ended) == cudaSuccess;
  open = true;
  if (marked) waitUntilSet(&ended);
  qvsimClearFailures();
  return marked;
}

bool clearTarget(Target target, const Memory& m) {
  switch (target) {
  case Target::device: return cudaMemset(m.device, 0, bytes) == cudaSuccess;
  case Target::pinned: memset(m.pinned, 0, bytes); return true;
  case Target::pageable: memset(m.pageable, 0, bytes); return true;
  case Target::array:
    return cudaMemset(m.engineTarget, 0, bytes) == cudaSuccess &&
           cudaMemcpy2DToArray(m.array, 0, 0, m.engineTarget, rowBytes, rowBytes, rows, cudaMemcpyDeviceToDevice) ==
               cudaSuccess;
  case Target::symbol:
    return cudaMemset(m.engineTarget, 0, bytes) == cudaSuccess &&
           cudaMemcpyToSymbol(symbolData, m.engineTarget, bytes, 0, cudaMemcpyDeviceToDevice) == cudaSuccess;
  }
  return false;
}

bool targetHoldsPattern(Target target, const Memory& m) {
  std::vector<int> values(ints);
  cudaError_t read = cudaSuccess;
  switch (target) {
  case Target::device: read = cudaMemcpy(values.data(), m.device, bytes, cudaMemcpyDeviceToHost); break;
  case Target::pinned: memcpy(values.data(), m.pinned, bytes); break;
  case Target::pageable: memcpy(values.data(), m.pageable, bytes); break;
  case Target::array:
    read = cudaMemcpy2DFromArray(values.data(), rowBytes, m.array, 0, 0, rowBytes, rows, cudaMemcpyDeviceToHost);
    break;
  case Target::symbol: read = cudaMemcpyFromSymbol(values.data(), symbolData, bytes); break;
  }
  if (read != cudaSuccess) return false;
  for (int value : values)
    if (value != pattern) return false;
  return true;
}

/// Whether the call reported the failure, once, and worked when made again.
bool runCase(const Scenario& s, const Call& call, const Streams& streams, const Memory& memory) {
  if (cudaDeviceSynchronize() != cudaSuccess || !clearTarget(call.target, memory) ||
      cudaDeviceSynchronize() != cudaSuccess) {
    printf("%s: %s: could not prepare\n", s.name, call.name);
    return false;
  }
  if (!failAndWait(s, streams.failing(s), memory)) {
    printf("%s: %s: could not make the work fail\n", s.name, call.name);
    return false;
  }
  const cudaStream_t calling = streams.calling(s);
  const cudaError_t expected = expectedAtCall(s, call);
  bool passed = true;
  auto expect = [&](const char* what, cudaError_t status, cudaError_t wanted) {
    if (status == wanted) return;
    printf("%s: %s: %s returned %d (%s), expected %d\n", s.name, call.name, what, status, cudaGetErrorName(status),
           wanted);
    passed = false;
  };
  expect("the call", call.run(calling, memory), expected);
  cudaGetLastError();
  expect("the call made again", call.run(calling, memory), cudaSuccess);
  // A failure the call did not report is the next wait's, once.
  expect("the next synchronize", cudaDeviceSynchronize(), expected == cudaSuccess ? failureOf(s) : cudaSuccess);
  expect("the synchronize after", cudaDeviceSynchronize(), cudaSuccess);
  cudaGetLastError();
  if (!targetHoldsPattern(call.target, memory)) {
    printf("%s: %s: the call made again did not write its destination\n", s.name, call.name);
    passed = false;
  }
  return passed;
}

bool allocate(Memory& m) {
  if (cudaMalloc(&m.source, bytes) != cudaSuccess || cudaMalloc(&m.device, bytes) != cudaSuccess ||
      cudaMalloc(&m.engineSource, bytes) != cudaSuccess || cudaMalloc(&m.engineTarget, bytes) != cudaSuccess ||
      cudaMallocHost(&m.pinnedSource, bytes) != cudaSuccess || cudaMallocHost(&m.pinned, bytes) != cudaSuccess)
    return false;
  const cudaChannelFormatDesc desc = cudaCreateChannelDesc<int>();
  if (cudaMallocArray(&m.array, &desc, rowBytes / sizeof(int), rows) != cudaSuccess) return false;
  m.pageableSource = static_cast<int*>(malloc(bytes));
  m.pageable = static_cast<int*>(malloc(bytes));
  memset(m.pageableSource, patternByte, bytes);
  memset(m.pinnedSource, patternByte, bytes);
  return cudaMemset(m.source, patternByte, bytes) == cudaSuccess;
}

} // namespace

int main() {
  Memory memory;
  Streams streams;
  if (!allocate(memory) || cudaStreamCreate(&streams.blocking) != cudaSuccess ||
      cudaStreamCreateWithFlags(&streams.nonBlocking, cudaStreamNonBlocking) != cudaSuccess ||
      cudaStreamCreateWithFlags(&streams.otherNonBlocking, cudaStreamNonBlocking) != cudaSuccess)
    return 1;
  // Every kernel's code on the GPU, and every call's path taken once, before
  // any engine is made to fail: an upload must not meet the injected fault.
  for (const Call& call : calls)
    if (call.run(streams.blocking, memory) != cudaSuccess || call.run(streams.otherNonBlocking, memory) != cudaSuccess)
      return 1;
  if (cudaDeviceSynchronize() != cudaSuccess) return 1;
  int failed = 0;
  for (const Scenario& s : scenarios)
    for (const Call& call : calls) {
      const bool passed = runCase(s, call, streams, memory);
      printf("%s: %s: %s\n", s.name, call.name, passed ? "ok" : "FAILED");
      failed += !passed;
    }
  for (cudaStream_t stream : {streams.blocking, streams.nonBlocking, streams.otherNonBlocking})
    cudaStreamDestroy(stream);
  return failed;
}
