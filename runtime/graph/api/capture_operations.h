// The bodies of the stream-capture entry points, shared by both APIs.
#pragma once

#include <cstddef>

#include <cuda.h>

namespace veldo::cuda {

void streamBeginCapture(CUstream stream, unsigned mode);
void streamBeginCaptureToGraph(CUstream stream, CUgraph graph, const CUgraphNode* dependencies,
                               const CUgraphEdgeData* edgeData, std::size_t count, unsigned mode);
void streamEndCapture(CUstream stream, CUgraph* graph);
void streamIsCapturing(CUstream stream, CUstreamCaptureStatus* status);
/// Every output but the status is optional.
void streamGetCaptureInfo(CUstream stream, CUstreamCaptureStatus* status, cuuint64_t* id, CUgraph* graph,
                          const CUgraphNode** dependencies, const CUgraphEdgeData** edgeData, std::size_t* count);
void streamUpdateCaptureDependencies(CUstream stream, CUgraphNode* dependencies, const CUgraphEdgeData* edgeData,
                                     std::size_t count, unsigned flags);
void threadExchangeCaptureMode(CUstreamCaptureMode* mode);

} // namespace veldo::cuda
