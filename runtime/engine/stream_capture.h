// A stream's capture state and the capture steps the stream operations call.
//
// The capture steps are declared here and carried out by the stream-capture
// code; a stream whose capture graph is null is not capturing, and every
// operation then takes its ordinary path.
#pragma once

#include <cstdint>

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallVector.h>

#include <cuda.h>

struct CUevent_st;

namespace quorvane {

class Stream;
struct CopyGeometry;

namespace Template {
class Graph;
class Node;
} // namespace Template

/// Guarded by the stream's work lock.
struct StreamCapture {
  /// The graph being captured into; null when the stream does not capture.
  Template::Graph* graph = nullptr;
  /// Set on the stream that began the capture.
  std::uint8_t primary = 0;
  llvm::SmallVector<Template::Node*, 6> dependencies;
  llvm::SmallVector<std::uint64_t, 6> edgeData;
  llvm::SmallPtrSet<Stream*, 4> joinedStreams;
  Template::Node* lastNode = nullptr;
  std::uint32_t mode = 0;
  /// Assigned by the capture query; 0 until then.
  std::uint64_t id = 0;
};

/// Capture steps of the stream operations; each is called only while the
/// stream captures. Code 801 when the build carries no stream capture.
void captureHostFunction(Stream& stream, void (*function)(void*), void* userData);
/// A stream callback during capture: a host-function node that calls
/// `callback(handle, 0, userData)`, following the capture rules like any
/// host function (it does not run now).
void captureStreamCallback(Stream& stream, void (*callback)(CUstream_st*, CUresult, void*), CUstream_st* handle,
                           void* userData);
/// A copy during capture: a copy node holding the box (pitch defaults
/// applied); it moves no data now.
void captureCopy(Stream& stream, const CopyGeometry& geometry);
void captureEventRecord(CUevent_st& event, Stream& stream, unsigned flags);
void captureEventWait(Stream& stream, CUevent_st& event, unsigned flags);
/// A stream outside capture that waits on an event recorded in a capture
/// joins that capture.
void joinCaptureThroughEvent(Stream& stream, CUevent_st& event);
/// Ends a capture that the stream is part of, dropping its graph (stream
/// destruction).
void abandonCapture(Stream& stream) noexcept;

} // namespace quorvane
