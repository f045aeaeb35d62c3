// A query that finds failed work done reports the failure, once, as a wait
// would: applications that poll (to recycle memory once an event is done)
// must not take failed work for finished work. Every stream kind, both
// APIs' stream and event queries, a trapped kernel and a stopped SDMA
// engine; the failure is not reported again and later work runs. A
// callback added behind the failed work gets its error as its status.
#include <cuda.h>
#include <cuda_runtime.h>

#include <atomic>
#include <stdio.h>

#include "failing_work.h"

namespace {

using failing_work::Failure;
using failing_work::nameOf;

constexpr int ints = 16384;
constexpr size_t bytes = ints * sizeof(int);

enum class Kind { blocking, legacy, perThread };
enum class Query { runtimeStream, driverStream, runtimeEvent, driverEvent };

const char* nameOf(Kind kind) {
  return kind == Kind::blocking ? "a blocking stream" : kind == Kind::legacy ? "the legacy stream" : "the per-thread stream";
}
const char* nameOf(Query query) {
  switch (query) {
  case Query::runtimeStream: return "cudaStreamQuery";
  case Query::driverStream: return "cuStreamQuery";
  case Query::runtimeEvent: return "cudaEventQuery";
  case Query::driverEvent: return "cuEventQuery";
  }
  return "?";
}

struct Memory {
  int* device = nullptr;
  int* engineSource = nullptr;
  int* engineTarget = nullptr;
};

void fail(Failure failure, cudaStream_t stream, const Memory& memory) {
  failing_work::fail(failure, stream, {memory.device, ints, memory.engineTarget, memory.engineSource, bytes});
}

cudaError_t ask(Query query, cudaStream_t stream, cudaEvent_t event) {
  switch (query) {
  case Query::runtimeStream: return cudaStreamQuery(stream);
  case Query::driverStream: return static_cast<cudaError_t>(cuStreamQuery(reinterpret_cast<CUstream>(stream)));
  case Query::runtimeEvent: return cudaEventQuery(event);
  case Query::driverEvent: return static_cast<cudaError_t>(cuEventQuery(reinterpret_cast<CUevent>(event)));
  }
  return cudaErrorInvalidValue;
}

/// Polls until the answer is other than "not ready", and returns it.
cudaError_t pollUntilDone(Query query, cudaStream_t stream, cudaEvent_t event) {
  cudaError_t answer;
  while ((answer = ask(query, stream, event)) == cudaErrorNotReady) {
  }
  return answer;
}

std::atomic<int> callbackStatus{-1};

void CUDART_CB keepStatus(cudaStream_t, cudaError_t status, void*) { callbackStatus = status; }

bool runCase(Failure failure, Kind kind, Query query, cudaStream_t stream, cudaEvent_t event, const Memory& memory) {
  char name[128];
  snprintf(name, sizeof name, "%s on %s, %s", nameOf(failure), nameOf(kind), nameOf(query));
  if (cudaDeviceSynchronize() != cudaSuccess) return false;
  fail(failure, stream, memory);
  callbackStatus = -1;
  if (cudaStreamAddCallback(stream, keepStatus, nullptr, 0) != cudaSuccess) return false;
  cudaEventRecord(event, stream);
  const cudaError_t answer = pollUntilDone(query, stream, event);
  qvsimClearFailures();
  bool passed = failing_work::reportedAsExpected(name, answer, failure);
  if (callbackStatus != failing_work::expectedOf(failure)) {
    printf("%s: the callback behind the failed work got status %d\n", name, callbackStatus.load());
    passed = false;
  }
  const cudaError_t again[] = {ask(query, stream, event), cudaStreamSynchronize(stream), cudaEventSynchronize(event),
                               cudaDeviceSynchronize()};
  for (cudaError_t status : again)
    if (status != cudaSuccess) {
      printf("%s: the failure was reported again: %s\n", name, cudaGetErrorString(status));
      passed = false;
    }
  cudaGetLastError();
  // Later work runs and its query answers success.
  writeOrTrap<<<ints / 256, 256, 0, stream>>>(memory.device, ints, -1);
  cudaEventRecord(event, stream);
  if (const cudaError_t later = pollUntilDone(query, stream, event); later != cudaSuccess) {
    printf("%s: later work answered %s\n", name, cudaGetErrorString(later));
    passed = false;
  }
  printf("%s: %s\n", name, passed ? "reported once" : "FAILED");
  return passed;
}

} // namespace

int main() {
  Memory memory;
  if (cudaMalloc(&memory.device, bytes) != cudaSuccess || cudaMalloc(&memory.engineSource, bytes) != cudaSuccess ||
      cudaMalloc(&memory.engineTarget, bytes) != cudaSuccess)
    return 1;
  cudaStream_t blocking = nullptr;
  cudaEvent_t event = nullptr;
  if (cudaStreamCreate(&blocking) != cudaSuccess || cudaEventCreateWithFlags(&event, cudaEventDisableTiming))
    return 1;
  // The kernel's code on the GPU before any engine is made to fail: an
  // upload must not meet the injected fault.
  writeOrTrap<<<ints / 256, 256>>>(memory.device, ints, -1);
  if (cudaDeviceSynchronize() != cudaSuccess) return 1;
  const cudaStream_t streams[] = {blocking, cudaStreamLegacy, cudaStreamPerThread};
  int failed = 0;
  for (Failure failure : {Failure::trap, Failure::engine})
    for (Kind kind : {Kind::blocking, Kind::legacy, Kind::perThread})
      for (Query query : {Query::runtimeStream, Query::driverStream, Query::runtimeEvent, Query::driverEvent})
        failed += !runCase(failure, kind, query, streams[static_cast<int>(kind)], event, memory);
  cudaEventDestroy(event);
  cudaStreamDestroy(blocking);
  return failed;
}
