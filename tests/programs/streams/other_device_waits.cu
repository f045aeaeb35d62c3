// A wait made with another GPU current, for work of a GPU that fails,
// reports the failure as the same wait made on that GPU does: a
// synchronize or query of that GPU's stream, of an event recorded there,
// and of a stream of the current GPU that waits for such an event (also
// through an event recorded after that wait, a device synchronize, and,
// after cuCtxWaitEvent, the legacy stream's and the context's). A trapped
// kernel completes like any other, only its context's flags say it failed,
// so the wait must read the flags of the context the work ran in, not the
// current one. Each failure is reported once: both GPUs' later
// synchronizations and the same wait made again succeed. Both directions,
// both APIs. A callback behind such a wait gets the failure as its status,
// which leaves it for the next wait to report. Graphs too: the failing work
// and its event record in a graph, waited for by the event's synchronize
// and query and by another graph's event wait node.
#include <cuda.h>
#include <cuda_runtime.h>

#include <atomic>
#include <stdio.h>

#include "failing_work.h"

namespace {

using failing_work::Failure;
using failing_work::Gate;
using failing_work::nameOf;
using failing_work::synchronizeBoth;

constexpr int ints = 16384;
constexpr size_t bytes = ints * sizeof(int);

enum class Wait {
  runtimeStreamSynchronize,
  driverStreamSynchronize,
  streamQuery,
  runtimeEventSynchronize,
  driverEventSynchronize,
  runtimeEventQuery,
  driverEventQuery,
  /// The current GPU's stream waits for the failing GPU's event.
  waitingStreamSynchronize,
  waitingStreamQuery,
  /// An event recorded on that stream after its wait.
  eventAfterWaitSynchronize,
  waitingDeviceSynchronize,
  /// The current GPU's context waits for the event (cuCtxWaitEvent).
  contextWaitLegacySynchronize,
  contextWaitContextSynchronize,
};

const char* nameOf(Wait wait) {
  switch (wait) {
  case Wait::runtimeStreamSynchronize: return "cudaStreamSynchronize of its stream";
  case Wait::driverStreamSynchronize: return "cuStreamSynchronize of its stream";
  case Wait::streamQuery: return "cudaStreamQuery of its stream";
  case Wait::runtimeEventSynchronize: return "cudaEventSynchronize of its event";
  case Wait::driverEventSynchronize: return "cuEventSynchronize of its event";
  case Wait::runtimeEventQuery: return "cudaEventQuery of its event";
  case Wait::driverEventQuery: return "cuEventQuery of its event";
  case Wait::waitingStreamSynchronize: return "cudaStreamSynchronize of a stream waiting for its event";
  case Wait::waitingStreamQuery: return "cudaStreamQuery of a stream waiting for its event";
  case Wait::eventAfterWaitSynchronize: return "cudaEventSynchronize of an event recorded after that wait";
  case Wait::waitingDeviceSynchronize: return "cudaDeviceSynchronize after a stream waited for its event";
  case Wait::contextWaitLegacySynchronize: return "cudaStreamSynchronize of the legacy stream after cuCtxWaitEvent";
  case Wait::contextWaitContextSynchronize: return "cuCtxSynchronize after cuCtxWaitEvent";
  }
  return "?";
}

bool streamWaits(Wait wait) { return wait >= Wait::waitingStreamSynchronize && wait <= Wait::waitingDeviceSynchronize; }
bool contextWaits(Wait wait) { return wait >= Wait::contextWaitLegacySynchronize; }

struct DeviceWork {
  int* values = nullptr;
  int* engineSource = nullptr;
  int* engineTarget = nullptr;
  cudaStream_t stream = nullptr;
  cudaEvent_t event = nullptr;
};

DeviceWork devices[2];

cudaError_t pollUntilDone(cudaError_t (*ask)(const DeviceWork&, const DeviceWork&), const DeviceWork& failing,
                          const DeviceWork& current) {
  cudaError_t answer;
  while ((answer = ask(failing, current)) == cudaErrorNotReady) {
  }
  return answer;
}

/// Made with the GPU of `current` current.
cudaError_t waitFor(Wait wait, const DeviceWork& failing, const DeviceWork& current) {
  switch (wait) {
  case Wait::runtimeStreamSynchronize: return cudaStreamSynchronize(failing.stream);
  case Wait::driverStreamSynchronize:
    return static_cast<cudaError_t>(cuStreamSynchronize(reinterpret_cast<CUstream>(failing.stream)));
  case Wait::streamQuery:
    return pollUntilDone([](const DeviceWork& f, const DeviceWork&) { return cudaStreamQuery(f.stream); }, failing,
                         current);
  case Wait::runtimeEventSynchronize: return cudaEventSynchronize(failing.event);
  case Wait::driverEventSynchronize:
    return static_cast<cudaError_t>(cuEventSynchronize(reinterpret_cast<CUevent>(failing.event)));
  case Wait::runtimeEventQuery:
    return pollUntilDone([](const DeviceWork& f, const DeviceWork&) { return cudaEventQuery(f.event); }, failing,
                         current);
  case Wait::driverEventQuery:
    return pollUntilDone(
        [](const DeviceWork& f, const DeviceWork&) {
          return static_cast<cudaError_t>(cuEventQuery(reinterpret_cast<CUevent>(f.event)));
        },
        failing, current);
  case Wait::waitingStreamSynchronize: return cudaStreamSynchronize(current.stream);
  case Wait::waitingStreamQuery:
    return pollUntilDone([](const DeviceWork&, const DeviceWork& c) { return cudaStreamQuery(c.stream); }, failing,
                         current);
  case Wait::eventAfterWaitSynchronize: return cudaEventSynchronize(current.event);
  case Wait::waitingDeviceSynchronize: return cudaDeviceSynchronize();
  case Wait::contextWaitLegacySynchronize: return cudaStreamSynchronize(cudaStreamLegacy);
  case Wait::contextWaitContextSynchronize: return static_cast<cudaError_t>(cuCtxSynchronize());
  }
  return cudaErrorInvalidValue;
}

/// Enqueues the failing work and its event record on the failing device's
/// stream, held by `gate` until the waits are made (nothing can have found
/// the failure first), then makes the other device current.
bool failBehind(Gate& gate, Failure failure, int failingDevice) {
  const DeviceWork& failing = devices[failingDevice];
  cudaSetDevice(failingDevice);
  if (!gate.close(failing.stream)) return false;
  failing_work::fail(failure, failing.stream,
                     {failing.values, ints, failing.engineTarget, failing.engineSource, bytes});
  cudaEventRecord(failing.event, failing.stream);
  return cudaSetDevice(1 - failingDevice) == cudaSuccess;
}

/// Both devices' later synchronizations report nothing more.
bool finish(const char* name, bool passed) {
  passed = synchronizeBoth(name) && passed;
  printf("%s: %s\n", name, passed ? "reported once" : "FAILED");
  return passed;
}

bool runCase(Failure failure, Wait wait, int failingDevice) {
  char name[160];
  snprintf(name, sizeof name, "%s on device %d, %s", nameOf(failure), failingDevice, nameOf(wait));
  if (!synchronizeBoth(name)) return false;
  const DeviceWork& failing = devices[failingDevice];
  const DeviceWork& current = devices[1 - failingDevice];
  Gate gate;
  if (!failBehind(gate, failure, failingDevice)) return false;
  if (contextWaits(wait)) {
    CUcontext context = nullptr;
    if (cuCtxGetCurrent(&context) != CUDA_SUCCESS ||
        cuCtxWaitEvent(context, reinterpret_cast<CUevent>(failing.event)) != CUDA_SUCCESS)
      return false;
  } else if (streamWaits(wait)) {
    cudaStreamWaitEvent(current.stream, failing.event, 0);
    cudaEventRecord(current.event, current.stream);
  }
  gate.openNow();
  const cudaError_t reported = waitFor(wait, failing, current);
  qvsimClearFailures();
  bool passed = failing_work::reportedAsExpected(name, reported, failure);
  if (const cudaError_t again = waitFor(wait, failing, current); again != cudaSuccess) {
    printf("%s: the same wait reported %s again\n", name, cudaGetErrorString(again));
    passed = false;
  }
  return finish(name, passed);
}

std::atomic<int> callbackStatus{-1};

void CUDART_CB keepStatus(cudaStream_t, cudaError_t status, void*) { callbackStatus = status; }

/// A callback on the current GPU's stream, behind its wait for the failing
/// GPU's event.
bool runCallbackCase(Failure failure, int failingDevice) {
  char name[160];
  snprintf(name, sizeof name, "%s on device %d, a callback behind a wait for its event", nameOf(failure),
           failingDevice);
  if (!synchronizeBoth(name)) return false;
  const DeviceWork& failing = devices[failingDevice];
  const DeviceWork& current = devices[1 - failingDevice];
  Gate gate;
  if (!failBehind(gate, failure, failingDevice)) return false;
  cudaStreamWaitEvent(current.stream, failing.event, 0);
  callbackStatus = -1;
  if (cudaStreamAddCallback(current.stream, keepStatus, nullptr, 0) != cudaSuccess) return false;
  gate.openNow();
  const cudaError_t reported = cudaStreamSynchronize(current.stream);
  qvsimClearFailures();
  bool passed = failing_work::reportedAsExpected(name, reported, failure);
  if (callbackStatus != failing_work::expectedOf(failure)) {
    printf("%s: the callback got status %d\n", name, callbackStatus.load());
    passed = false;
  }
  return finish(name, passed);
}

enum class GraphWait { eventSynchronize, eventQuery, waitNode };

const char* nameOf(GraphWait wait) {
  switch (wait) {
  case GraphWait::eventSynchronize: return "cudaEventSynchronize of the event its graph recorded";
  case GraphWait::eventQuery: return "cudaEventQuery of the event its graph recorded";
  case GraphWait::waitNode: return "cudaStreamSynchronize of a graph waiting for that event";
  }
  return "?";
}

/// Captures on `stream` what `capture` enqueues, instantiated.
template <typename Capture> cudaGraphExec_t instantiateCaptured(cudaStream_t stream, Capture capture) {
  cudaGraph_t graph = nullptr;
  cudaGraphExec_t exec = nullptr;
  if (cudaStreamBeginCapture(stream, cudaStreamCaptureModeGlobal) != cudaSuccess) return nullptr;
  capture();
  if (cudaStreamEndCapture(stream, &graph) != cudaSuccess) return nullptr;
  if (cudaGraphInstantiate(&exec, graph, 0) != cudaSuccess) exec = nullptr;
  cudaGraphDestroy(graph);
  return exec;
}

bool runGraphCase(Failure failure, GraphWait wait, int failingDevice) {
  char name[160];
  snprintf(name, sizeof name, "%s on device %d in a graph, %s", nameOf(failure), failingDevice, nameOf(wait));
  if (!synchronizeBoth(name)) return false;
  const DeviceWork& failing = devices[failingDevice];
  const DeviceWork& current = devices[1 - failingDevice];
  cudaSetDevice(failingDevice);
  // The engine is made to fail at the launch, not while capturing.
  cudaGraphExec_t failingGraph = instantiateCaptured(failing.stream, [&] {
    if (failure == Failure::trap)
      writeOrTrap<<<ints / 256, 256, 0, failing.stream>>>(failing.values, ints, 0);
    else
      cudaMemcpyAsync(failing.engineTarget, failing.engineSource, bytes, cudaMemcpyDeviceToDevice, failing.stream);
    cudaEventRecordWithFlags(failing.event, failing.stream, cudaEventRecordExternal);
  });
  cudaSetDevice(1 - failingDevice);
  cudaGraphExec_t waitingGraph = instantiateCaptured(current.stream, [&] {
    cudaStreamWaitEvent(current.stream, failing.event, cudaEventWaitExternal);
    writeOrTrap<<<ints / 256, 256, 0, current.stream>>>(current.values, ints, -1);
  });
  if (!failingGraph || !waitingGraph) return false;
  cudaSetDevice(failingDevice);
  Gate gate;
  if (!gate.close(failing.stream)) return false;
  if (failure == Failure::engine) qvsimInjectFailure("sdmaPacket", 1, failing_work::engineFault);
  cudaGraphLaunch(failingGraph, failing.stream);
  cudaSetDevice(1 - failingDevice);
  if (wait == GraphWait::waitNode) cudaGraphLaunch(waitingGraph, current.stream);
  gate.openNow();
  cudaError_t reported;
  switch (wait) {
  case GraphWait::eventSynchronize: reported = cudaEventSynchronize(failing.event); break;
  case GraphWait::eventQuery:
    while ((reported = cudaEventQuery(failing.event)) == cudaErrorNotReady) {
    }
    break;
  case GraphWait::waitNode: reported = cudaStreamSynchronize(current.stream); break;
  }
  qvsimClearFailures();
  bool passed = failing_work::reportedAsExpected(name, reported, failure);
  cudaGraphExecDestroy(failingGraph);
  cudaGraphExecDestroy(waitingGraph);
  return finish(name, passed);
}

} // namespace

int main() {
  for (int device = 0; device < 2; ++device) {
    DeviceWork& work = devices[device];
    if (cudaSetDevice(device) != cudaSuccess || cudaMalloc(&work.values, bytes) != cudaSuccess ||
        cudaMalloc(&work.engineSource, bytes) != cudaSuccess || cudaMalloc(&work.engineTarget, bytes) != cudaSuccess ||
        cudaStreamCreate(&work.stream) != cudaSuccess ||
        cudaEventCreateWithFlags(&work.event, cudaEventDisableTiming) != cudaSuccess)
      return 1;
    // The kernel's code on the GPU before any engine is made to fail: an
    // upload must not meet the injected fault.
    writeOrTrap<<<ints / 256, 256>>>(work.values, ints, -1);
    if (cudaDeviceSynchronize() != cudaSuccess) return 1;
  }
  int failed = 0;
  for (Failure failure : {Failure::trap, Failure::engine})
    for (int wait = 0; wait <= static_cast<int>(Wait::contextWaitContextSynchronize); ++wait)
      for (int failingDevice : {0, 1}) failed += !runCase(failure, static_cast<Wait>(wait), failingDevice);
  for (Failure failure : {Failure::trap, Failure::engine})
    for (int failingDevice : {0, 1}) failed += !runCallbackCase(failure, failingDevice);
  for (Failure failure : {Failure::trap, Failure::engine})
    for (GraphWait wait : {GraphWait::eventSynchronize, GraphWait::eventQuery, GraphWait::waitNode})
      for (int failingDevice : {0, 1}) failed += !runGraphCase(failure, wait, failingDevice);
  return failed;
}
