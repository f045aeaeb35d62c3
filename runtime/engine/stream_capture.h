// A stream's capture state and the capture steps the stream operations call.
//
// The capture steps are declared here and carried out by the stream-capture
// code of the graph layer; a stream whose capture graph is null is not
// capturing, and every operation then takes its ordinary path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <llvm/ADT/SmallPtrSet.h>
#include <llvm/ADT/SmallVector.h>

#include <cuda.h>
#include <driver_types.h>

#include "engine/launch_attributes.h"
#include "engine/swizzle.h"

struct CUevent_st;
struct cudaLaunchAttribute_st;

namespace quorvane {

class Stream;
struct KernelCall;
struct DeviceKernel;
struct CopyGeometry;

namespace Template {
class Graph;
class Node;
} // namespace Template

/// Guarded by the capture lock of the stream-capture code; `graph` also
/// changes under the stream's work lock and is stored atomically, so that
/// `Stream::isCapturing` reads it without a lock.
struct StreamCapture {
  /// The graph being captured into; null when the stream does not capture.
  Template::Graph* graph = nullptr;
  /// Set on the stream that began the capture.
  std::uint8_t primary = 0;
  llvm::SmallVector<Template::Node*, 6> dependencies;
  llvm::SmallVector<std::uint64_t, 6> edgeData;
  llvm::SmallPtrSet<Stream*, 4> joinedStreams;
  /// Appended by this stream in the current capture; null when none was.
  Template::Node* lastNode = nullptr;
  std::uint32_t mode = 0;
  /// The current capture's id once asked for; 0 until then.
  std::uint64_t id = 0;
};

/// The nine values of a captured copy, already normalized, and the layout
/// of its tiled side (mode 0: none).
struct CapturedCopy {
  std::uint64_t destination = 0, destinationPitch = 0, destinationSlicePitch = 0;
  std::uint64_t source = 0, sourcePitch = 0, sourceSlicePitch = 0;
  std::uint64_t width = 0, height = 1, depth = 1;
  Swizzle swizzle;
};

/// A captured fill: rows of `width` elements of `elementSize` bytes.
struct CapturedFill {
  std::uint64_t destination = 0, pitch = 0;
  std::uint32_t value = 0, elementSize = 1;
  std::uint64_t width = 0, height = 1;
};

/// A captured kernel launch; the argument bytes are copied into the node.
struct CapturedKernelLaunch {
  /// The host stub the launch came from.
  const void* hostFunction = nullptr;
  /// The kernel on the capturing stream's device; borrowed.
  DeviceKernel* kernel = nullptr;
  std::uint32_t grid[3] = {1, 1, 1};
  std::uint32_t block[3] = {1, 1, 1};
  std::uint32_t sharedMemBytes = 0;
  const void* arguments = nullptr;
  std::size_t argumentSize = 0;
  /// The stream's attributes with the launch's own on top; null for none.
  const LaunchAttributes* attributes = nullptr;
};

/// Capture steps of the stream operations; each is called only while the
/// stream captures, without the stream's work lock held. Each appends one
/// node behind the stream's capture dependencies and makes it the only one.
/// Code 901 when the capture ended meanwhile or was invalidated.
void captureHostFunction(Stream& stream, void (*function)(void*), void* userData);
/// A stream callback during capture: a host-function node that calls
/// `callback(handle, 0, userData)`, following the capture rules like any
/// host function (it does not run now).
void captureStreamCallback(Stream& stream, void (*callback)(CUstream_st*, CUresult, void*), CUstream_st* handle,
                           void* userData);
void captureKernelLaunch(Stream& stream, const CapturedKernelLaunch& launch);
void captureCopy(Stream& stream, const CapturedCopy& copy);
void captureFill(Stream& stream, const CapturedFill& fill);
/// A memset during capture: one fill node per two-dimensional piece, in
/// order (a three-dimensional memset keeps every slice).
void captureFills(Stream& stream, std::span<const cudaMemsetParams> fills);
/// A kernel launch during capture: a kernel node with the call's shape and a
/// copy of its argument bytes; nothing is enqueued.
void captureKernelLaunch(Stream& stream, const KernelCall& call, const void* hostFunction, std::uint32_t count,
                         const cudaLaunchAttribute_st* attributes);
/// A copy during capture: a copy node holding the box (pitch defaults
/// applied) and the layout of its tiled side, if any; it moves no data now.
void captureCopy(Stream& stream, const CopyGeometry& geometry, const Swizzle* swizzle);
void captureEventRecord(CUevent_st& event, Stream& stream, unsigned flags);
/// An asynchronous allocation during capture: an allocation node on the
/// stream's device, placed by the graph's memory plan; returns its address.
std::uint64_t captureMemAlloc(Stream& stream, std::uint64_t size);
/// An asynchronous free during capture: a free node, tied by the memory
/// plan to the allocation it frees (code 1 when no allocation of the graph
/// starts there).
void captureMemFree(Stream& stream, std::uint64_t address);
void captureEventWait(Stream& stream, CUevent_st& event, unsigned flags);
/// A stream outside capture that waits on an event recorded in a capture
/// joins that capture; when the capture has ended meanwhile, an ordinary
/// wait is enqueued instead.
void joinCaptureThroughEvent(Stream& stream, CUevent_st& event);
/// Clears the event's capture fields (a record outside capture, destroy).
void forgetEventCapture(CUevent_st& event) noexcept;
/// Code 900 "<apiName>: disallowed due to ongoing graph capture operations"
/// for a call a capturing stream cannot take; the capture is invalidated.
[[noreturn]] void refuseDuringCapture(Stream& stream, const char* apiName);
/// Ends a capture that the stream is part of (stream destruction): a
/// capture it began ends with its graph deleted, one it joined goes on
/// without it.
void abandonCapture(Stream& stream) noexcept;

} // namespace quorvane
