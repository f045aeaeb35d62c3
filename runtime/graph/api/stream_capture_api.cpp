// The stream-capture entry points of both APIs with their per-thread
// variants.
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "engine/api/stream_handle.h"
#include "graph/api/capture_operations.h"
#include "graph/api/graph_api_call.h"

namespace {

// Reinterprets the runtime status enum pointer as the driver's so the runtime entry points reach
// the same capture bodies as the driver ones. A null pointer stays null through the cast.
CUstreamCaptureStatus* driverStatus(cudaStreamCaptureStatus* status) {
  return reinterpret_cast<CUstreamCaptureStatus*>(status);
}

// The capture id works the same way: unsigned long long* is viewed as cuuint64_t*, the driver's
// 64-bit id type, so the body writes the id straight into the runtime caller's variable.
cuuint64_t* driverId(unsigned long long* id) { return reinterpret_cast<cuuint64_t*>(id); }

} // namespace

using veldo::cuda::driverCall;
using veldo::cuda::perThread;
using veldo::cuda::runtimeCall;

extern "C" {

// The caller's mode goes unchanged to the shared body; the forms without a mode parameter pass the
// global mode instead.
QUORVANE_EXPORT CUresult cuStreamBeginCapture_v2(CUstream hStream, CUstreamCaptureMode mode) {
  return driverCall("cuStreamBeginCapture_v2", [&] { veldo::cuda::streamBeginCapture(hStream, mode); });
}

// This form has no mode parameter, so it begins capture in CU_STREAM_CAPTURE_MODE_GLOBAL.
QUORVANE_EXPORT CUresult cuStreamBeginCapture(CUstream hStream) {
  return driverCall("cuStreamBeginCapture",
                    [&] { veldo::cuda::streamBeginCapture(hStream, CU_STREAM_CAPTURE_MODE_GLOBAL); });
}

// The runtime stream handle and mode enum are passed to the same body as the driver form uses.
QUORVANE_EXPORT cudaError_t cudaStreamBeginCapture_v2(cudaStream_t stream, enum cudaStreamCaptureMode mode) {
  return runtimeCall("cudaStreamBeginCapture_v2", [&] { veldo::cuda::streamBeginCapture(stream, mode); });
}

// The runtime counterpart of the form without a mode, using cudaStreamCaptureModeGlobal.
QUORVANE_EXPORT cudaError_t cudaStreamBeginCapture(cudaStream_t stream) {
  return runtimeCall("cudaStreamBeginCapture",
                     [&] { veldo::cuda::streamBeginCapture(stream, cudaStreamCaptureModeGlobal); });
}

// Passes the target graph, the dependency nodes, their edge data, the count and the mode to
// streamBeginCaptureToGraph unchanged.
QUORVANE_EXPORT CUresult cuStreamBeginCaptureToGraph(CUstream hStream, CUgraph hGraph,
                                                     const CUgraphNode* dependencies,
                                                     const CUgraphEdgeData* dependencyData, size_t numDependencies,
                                                     CUstreamCaptureMode mode) {
  return driverCall("cuStreamBeginCaptureToGraph", [&] {
    veldo::cuda::streamBeginCaptureToGraph(hStream, hGraph, dependencies, dependencyData, numDependencies, mode);
  });
}

// The runtime edge data is reinterpreted as the driver's CUgraphEdgeData so both forms share one
// body. The graph and node handles need no cast, since cudaGraph_t and CUgraph, and likewise
// cudaGraphNode_t and CUgraphNode, are the same pointer types.
QUORVANE_EXPORT cudaError_t cudaStreamBeginCaptureToGraph(cudaStream_t stream, cudaGraph_t graph,
                                                          const cudaGraphNode_t* dependencies,
                                                          const cudaGraphEdgeData* dependencyData,
                                                          size_t numDependencies, enum cudaStreamCaptureMode mode) {
  return runtimeCall("cudaStreamBeginCaptureToGraph", [&] {
    veldo::cuda::streamBeginCaptureToGraph(stream, graph, dependencies,
                                           reinterpret_cast<const CUgraphEdgeData*>(dependencyData),
                                           numDependencies, mode);
  });
}

// The driver and runtime forms share streamEndCapture. cudaGraph_t* and CUgraph* are the same
// pointer type, so the runtime form below passes pGraph without a cast.
QUORVANE_EXPORT CUresult cuStreamEndCapture(CUstream hStream, CUgraph* phGraph) {
  return driverCall("cuStreamEndCapture", [&] { veldo::cuda::streamEndCapture(hStream, phGraph); });
}

QUORVANE_EXPORT cudaError_t cudaStreamEndCapture(cudaStream_t stream, cudaGraph_t* pGraph) {
  return runtimeCall("cudaStreamEndCapture", [&] { veldo::cuda::streamEndCapture(stream, pGraph); });
}

// The driver form passes its status pointer straight through, while the runtime form below
// converts its pointer with driverStatus.
QUORVANE_EXPORT CUresult cuStreamIsCapturing(CUstream hStream, CUstreamCaptureStatus* captureStatus) {
  return driverCall("cuStreamIsCapturing", [&] { veldo::cuda::streamIsCapturing(hStream, captureStatus); });
}

QUORVANE_EXPORT cudaError_t cudaStreamIsCapturing(cudaStream_t stream, enum cudaStreamCaptureStatus* pCaptureStatus) {
  return runtimeCall("cudaStreamIsCapturing",
                     [&] { veldo::cuda::streamIsCapturing(stream, driverStatus(pCaptureStatus)); });
}

// This form reports only the status and id, so the body's graph, dependencies, edge data and count
// slots receive null.
QUORVANE_EXPORT CUresult cuStreamGetCaptureInfo(CUstream hStream, CUstreamCaptureStatus* captureStatus,
                                                cuuint64_t* id) {
  return driverCall("cuStreamGetCaptureInfo", [&] {
    veldo::cuda::streamGetCaptureInfo(hStream, captureStatus, id, nullptr, nullptr, nullptr, nullptr);
  });
}

// The body's argument order is status, id, graph, dependencies, edge data, count. This form has no
// edge-data output, so only that slot gets null.
QUORVANE_EXPORT CUresult cuStreamGetCaptureInfo_v2(CUstream hStream, CUstreamCaptureStatus* captureStatus_out,
                                                   cuuint64_t* id_out, CUgraph* graph_out,
                                                   const CUgraphNode** dependencies_out,
                                                   size_t* numDependencies_out) {
  return driverCall("cuStreamGetCaptureInfo_v2", [&] {
    veldo::cuda::streamGetCaptureInfo(hStream, captureStatus_out, id_out, graph_out, dependencies_out, nullptr,
                                      numDependencies_out);
  });
}

// This form forwards every output, including the edge-data array, to the shared body.
QUORVANE_EXPORT CUresult cuStreamGetCaptureInfo_v3(CUstream hStream, CUstreamCaptureStatus* captureStatus_out,
                                                   cuuint64_t* id_out, CUgraph* graph_out,
                                                   const CUgraphNode** dependencies_out,
                                                   const CUgraphEdgeData** edgeData_out,
                                                   size_t* numDependencies_out) {
  return driverCall("cuStreamGetCaptureInfo_v3", [&] {
    veldo::cuda::streamGetCaptureInfo(hStream, captureStatus_out, id_out, graph_out, dependencies_out,
                                      edgeData_out, numDependencies_out);
  });
}

// The runtime status and id pointers are converted by driverStatus and driverId. The remaining
// slots stay null, as in the driver's first form.
QUORVANE_EXPORT cudaError_t cudaStreamGetCaptureInfo(cudaStream_t stream,
                                                     enum cudaStreamCaptureStatus* captureStatus_out,
                                                     unsigned long long* id_out) {
  return runtimeCall("cudaStreamGetCaptureInfo", [&] {
    veldo::cuda::streamGetCaptureInfo(stream, driverStatus(captureStatus_out), driverId(id_out), nullptr, nullptr, nullptr,
                                      nullptr);
  });
}

// graph_out and dependencies_out need no cast, because the runtime and driver handle types are the
// same pointer types.
QUORVANE_EXPORT cudaError_t cudaStreamGetCaptureInfo_v2(cudaStream_t stream,
                                                        enum cudaStreamCaptureStatus* captureStatus_out,
                                                        unsigned long long* id_out, cudaGraph_t* graph_out,
                                                        const cudaGraphNode_t** dependencies_out,
                                                        size_t* numDependencies_out) {
  return runtimeCall("cudaStreamGetCaptureInfo_v2", [&] {
    veldo::cuda::streamGetCaptureInfo(stream, driverStatus(captureStatus_out), driverId(id_out), graph_out, dependencies_out,
                                      nullptr, numDependencies_out);
  });
}

// The runtime edge-data output, a pointer to a const array pointer, is reinterpreted as the
// driver's type so the body can store the array address into it.
QUORVANE_EXPORT cudaError_t cudaStreamGetCaptureInfo_v3(cudaStream_t stream,
                                                        enum cudaStreamCaptureStatus* captureStatus_out,
                                                        unsigned long long* id_out, cudaGraph_t* graph_out,
                                                        const cudaGraphNode_t** dependencies_out,
                                                        const cudaGraphEdgeData** edgeData_out,
                                                        size_t* numDependencies_out) {
  return runtimeCall("cudaStreamGetCaptureInfo_v3", [&] {
    veldo::cuda::streamGetCaptureInfo(stream, driverStatus(captureStatus_out), driverId(id_out), graph_out, dependencies_out,
                                      reinterpret_cast<const CUgraphEdgeData**>(edgeData_out),
                                      numDependencies_out);
  });
}

// The first form carries no edge data, so null fills the dependencyData slot; flags are forwarded
// as given.
QUORVANE_EXPORT CUresult cuStreamUpdateCaptureDependencies(CUstream hStream, CUgraphNode* dependencies,
                                                           size_t numDependencies, unsigned int flags) {
  return driverCall("cuStreamUpdateCaptureDependencies", [&] {
    veldo::cuda::streamUpdateCaptureDependencies(hStream, dependencies, nullptr, numDependencies, flags);
  });
}

// This form forwards its edge data together with the dependencies and count.
QUORVANE_EXPORT CUresult cuStreamUpdateCaptureDependencies_v2(CUstream hStream, CUgraphNode* dependencies,
                                                              const CUgraphEdgeData* dependencyData,
                                                              size_t numDependencies, unsigned int flags) {
  return driverCall("cuStreamUpdateCaptureDependencies_v2", [&] {
    veldo::cuda::streamUpdateCaptureDependencies(hStream, dependencies, dependencyData, numDependencies, flags);
  });
}

// The runtime node handles pass through unchanged, with null edge data as in the driver's first
// form.
QUORVANE_EXPORT cudaError_t cudaStreamUpdateCaptureDependencies(cudaStream_t stream, cudaGraphNode_t* dependencies,
                                                                size_t numDependencies, unsigned int flags) {
  return runtimeCall("cudaStreamUpdateCaptureDependencies", [&] {
    veldo::cuda::streamUpdateCaptureDependencies(stream, dependencies, nullptr, numDependencies, flags);
  });
}

// The runtime edge data is reinterpreted to the driver type, the same conversion
// begin-capture-to-graph uses.
QUORVANE_EXPORT cudaError_t cudaStreamUpdateCaptureDependencies_v2(cudaStream_t stream,
                                                                   cudaGraphNode_t* dependencies,
                                                                   const cudaGraphEdgeData* dependencyData,
                                                                   size_t numDependencies, unsigned int flags) {
  return runtimeCall("cudaStreamUpdateCaptureDependencies_v2", [&] {
    veldo::cuda::streamUpdateCaptureDependencies(
        stream, dependencies, reinterpret_cast<const CUgraphEdgeData*>(dependencyData), numDependencies, flags);
  });
}

// As in the public API, mode is an in-out pointer; it is handed to threadExchangeCaptureMode
// unchanged.
QUORVANE_EXPORT CUresult cuThreadExchangeStreamCaptureMode(CUstreamCaptureMode* mode) {
  return driverCall("cuThreadExchangeStreamCaptureMode", [&] { veldo::cuda::threadExchangeCaptureMode(mode); });
}

// The runtime enum pointer is reinterpreted as the driver's so the same body serves both APIs.
QUORVANE_EXPORT cudaError_t cudaThreadExchangeStreamCaptureMode(enum cudaStreamCaptureMode* mode) {
  return runtimeCall("cudaThreadExchangeStreamCaptureMode", [&] {
    veldo::cuda::threadExchangeCaptureMode(reinterpret_cast<CUstreamCaptureMode*>(mode));
  });
}

// Per-thread variants: a null stream is the calling thread's default stream.
#define QUORVANE_CAPTURE_PER_THREAD_DRIVER(name, params, ...)                                                 \
  QUORVANE_EXPORT CUresult name##_ptds params { return name(perThread(hStream), __VA_ARGS__); }               \
  QUORVANE_EXPORT CUresult name##_ptsz params { return name(perThread(hStream), __VA_ARGS__); }
// Each use defines two exports, name_ptds and name_ptsz, that map the stream through perThread and
// call the plain entry point, so errors are reported under that plain name. params is the full
// parenthesized parameter list and must name the stream stream (hStream in the driver macro),
// because the body refers to it; the variadic part lists the remaining arguments in order. For
// example, cudaStreamEndCapture with (cudaStream_t stream, cudaGraph_t* pGraph) and pGraph yields
// bodies returning cudaStreamEndCapture(perThread(stream), pGraph).
#define QUORVANE_CAPTURE_PER_THREAD_RUNTIME(name, params, ...)                                                \
  QUORVANE_EXPORT cudaError_t name##_ptds params { return name(perThread(stream), __VA_ARGS__); }             \
  QUORVANE_EXPORT cudaError_t name##_ptsz params { return name(perThread(stream), __VA_ARGS__); }

// Written out by hand because the macros need at least one argument after the stream. With none,
// the expansion would end in a dangling comma: name(perThread(hStream), ).
QUORVANE_EXPORT CUresult cuStreamBeginCapture_ptds(CUstream hStream) { return cuStreamBeginCapture(perThread(hStream)); }
// Identical to the _ptds form; both suffixes resolve the stream the same way here.
QUORVANE_EXPORT CUresult cuStreamBeginCapture_ptsz(CUstream hStream) { return cuStreamBeginCapture(perThread(hStream)); }
// From here on, each driver entry point with further arguments gets its pair from the macro,
// forwarding them in the public order; for cuStreamBeginCapture_v2 that is just mode.
QUORVANE_CAPTURE_PER_THREAD_DRIVER(cuStreamBeginCapture_v2, (CUstream hStream, CUstreamCaptureMode mode), mode)
QUORVANE_CAPTURE_PER_THREAD_DRIVER(cuStreamBeginCaptureToGraph,
                                   (CUstream hStream, CUgraph hGraph, const CUgraphNode* dependencies,
                                    const CUgraphEdgeData* dependencyData, size_t count, CUstreamCaptureMode mode),
                                   hGraph, dependencies, dependencyData, count, mode)
QUORVANE_CAPTURE_PER_THREAD_DRIVER(cuStreamEndCapture, (CUstream hStream, CUgraph* phGraph), phGraph)
QUORVANE_CAPTURE_PER_THREAD_DRIVER(cuStreamIsCapturing, (CUstream hStream, CUstreamCaptureStatus* status), status)
QUORVANE_CAPTURE_PER_THREAD_DRIVER(cuStreamGetCaptureInfo,
                                   (CUstream hStream, CUstreamCaptureStatus* status, cuuint64_t* id), status, id)
QUORVANE_CAPTURE_PER_THREAD_DRIVER(cuStreamGetCaptureInfo_v2,
                                   (CUstream hStream, CUstreamCaptureStatus* status, cuuint64_t* id, CUgraph* graph,
                                    const CUgraphNode** dependencies, size_t* count),
                                   status, id, graph, dependencies, count)
QUORVANE_CAPTURE_PER_THREAD_DRIVER(cuStreamGetCaptureInfo_v3,
                                   (CUstream hStream, CUstreamCaptureStatus* status, cuuint64_t* id, CUgraph* graph,
                                    const CUgraphNode** dependencies, const CUgraphEdgeData** edgeData,
                                    size_t* count),
                                   status, id, graph, dependencies, edgeData, count)
QUORVANE_CAPTURE_PER_THREAD_DRIVER(cuStreamUpdateCaptureDependencies,
                                   (CUstream hStream, CUgraphNode* dependencies, size_t count, unsigned int flags),
                                   dependencies, count, flags)
QUORVANE_CAPTURE_PER_THREAD_DRIVER(cuStreamUpdateCaptureDependencies_v2,
                                   (CUstream hStream, CUgraphNode* dependencies,
                                    const CUgraphEdgeData* dependencyData, size_t count, unsigned int flags),
                                   dependencies, dependencyData, count, flags)

QUORVANE_EXPORT cudaError_t cudaStreamBeginCapture_ptds(cudaStream_t stream) {
  // Written out by hand for the same dangling-comma reason as the driver form.
  return cudaStreamBeginCapture(perThread(stream));
}
QUORVANE_EXPORT cudaError_t cudaStreamBeginCapture_ptsz(cudaStream_t stream) {
  // Identical to the _ptds form above.
  return cudaStreamBeginCapture(perThread(stream));
}
// These are the runtime pairs. Status, id and edge-data arguments are forwarded with their runtime
// types, and the plain runtime entry point each one calls performs the conversion to driver types.
QUORVANE_CAPTURE_PER_THREAD_RUNTIME(cudaStreamBeginCapture_v2, (cudaStream_t stream, enum cudaStreamCaptureMode mode),
                                    mode)
QUORVANE_CAPTURE_PER_THREAD_RUNTIME(cudaStreamBeginCaptureToGraph,
                                    (cudaStream_t stream, cudaGraph_t graph, const cudaGraphNode_t* dependencies,
                                     const cudaGraphEdgeData* dependencyData, size_t count,
                                     enum cudaStreamCaptureMode mode),
                                    graph, dependencies, dependencyData, count, mode)
QUORVANE_CAPTURE_PER_THREAD_RUNTIME(cudaStreamEndCapture, (cudaStream_t stream, cudaGraph_t* pGraph), pGraph)
QUORVANE_CAPTURE_PER_THREAD_RUNTIME(cudaStreamIsCapturing,
                                    (cudaStream_t stream, enum cudaStreamCaptureStatus* status), status)
QUORVANE_CAPTURE_PER_THREAD_RUNTIME(cudaStreamGetCaptureInfo,
                                    (cudaStream_t stream, enum cudaStreamCaptureStatus* status,
                                     unsigned long long* id),
                                    status, id)
QUORVANE_CAPTURE_PER_THREAD_RUNTIME(cudaStreamGetCaptureInfo_v2,
                                    (cudaStream_t stream, enum cudaStreamCaptureStatus* status,
                                     unsigned long long* id, cudaGraph_t* graph,
                                     const cudaGraphNode_t** dependencies, size_t* count),
                                    status, id, graph, dependencies, count)
QUORVANE_CAPTURE_PER_THREAD_RUNTIME(cudaStreamGetCaptureInfo_v3,
                                    (cudaStream_t stream, enum cudaStreamCaptureStatus* status,
                                     unsigned long long* id, cudaGraph_t* graph,
                                     const cudaGraphNode_t** dependencies, const cudaGraphEdgeData** edgeData,
                                     size_t* count),
                                    status, id, graph, dependencies, edgeData, count)
QUORVANE_CAPTURE_PER_THREAD_RUNTIME(cudaStreamUpdateCaptureDependencies,
                                    (cudaStream_t stream, cudaGraphNode_t* dependencies, size_t count,
                                     unsigned int flags),
                                    dependencies, count, flags)
QUORVANE_CAPTURE_PER_THREAD_RUNTIME(cudaStreamUpdateCaptureDependencies_v2,
                                    (cudaStream_t stream, cudaGraphNode_t* dependencies,
                                     const cudaGraphEdgeData* dependencyData, size_t count, unsigned int flags),
                                    dependencies, dependencyData, count, flags)

} // extern "C"
