// The copy planner: turns one copy on a stream into its work.
#pragma once

#include <cstdint>

#include "engine/copy_decisions.h"
#include "engine/copy_geometry.h"
#include "engine/kernel_launch_node.h"
#include "engine/memop_profile.h"
#include "engine/stream.h"
#include "memory/pointer_info.h"

namespace quorvane {

class CopyDevice;

/// One endpoint of a copy as the planner sees it.
struct CopyEndpoint {
  PointerInfo info;
  /// The device whose own memory it is; null for host memory.
  CopyDevice* local = nullptr;
  MemoryDevice* associated = nullptr;
};

/// Classifies `address`; with XNACK, runtime allocations handed to shared
/// virtual memory count as memory of `streamDevice` (when given).
CopyEndpoint classifyCopyEndpoint(std::uint64_t address, CopyDevice* streamDevice);

/// The copy as its profile record describes it.
MemOpFacts copyFacts(const CopyGeometry& g, const CopyEndpoint& dst, const CopyEndpoint& src,
                     Profile::v0::Records::MemOp::Implementation implementation, bool staged);

/// Lives for one call. Builds a chain of nodes (each appended node depends
/// on the one before) and the stream work around it.
class Stream::DeviceCopy {
public:
  /// When pageable memory that a copy pins in place is pinned.
  enum class PinStep : std::uint8_t {
    /// By the copy call, before anything is enqueued: a pin that fails
    /// fails the call, and its stream never sees it.
    atCall,
    /// In stream order, each time the work runs (a graph's copy node).
    inStreamOrder,
  };

  /// Applies the pitch defaults and the reduction (without a tiled side) and
  /// builds the work; nothing is enqueued. Work that runs on another device
  /// (a tiled copy's surface's, or a side's when neither is the stream's
  /// device's memory) is built by the stream's helper stream there.
  static StreamWork plan(Stream& stream, ApiKind kind, CopyGeometry geometry, KernelArgsLoc argsLoc,
                         const Swizzle* swizzle, PinStep pinStep);

private:
  DeviceCopy(Stream& stream, CopyDevice& device, KernelArgsLoc argsLoc, const Swizzle* swizzle,
             const CopyGeometry& geometry, const CopyEndpoint& dst, const CopyEndpoint& src,
             const CopyPlanDecisions& decisions, PinStep pinStep);

  StreamWork build();
  void constructCopyByPinning();
  void constructStagedCopy();
  void constructCopyBetweenDeviceAccessibleMemory(std::uint64_t dst, std::uint64_t src, std::uint64_t dstPitch,
                                                  std::uint64_t srcPitch, std::uint64_t dstSlicePitch,
                                                  std::uint64_t srcSlicePitch);
  void constructTiledCopy(std::uint64_t dst, std::uint64_t src, std::uint64_t dstPitch, std::uint64_t srcPitch);
  void appendKernel(KernelLaunchNode launch);
  /// An SDMA copy node of the box on the stream's device; the caller fills
  /// in the addresses.
  Graph::CopyNodeInfo& appendDmaCopy();
  Graph::NodePtr& appendHost(Graph::HostFunction function);
  void append(Graph::NodePtr node);
  /// The call returns once `event` is done; `coversStream` when that node
  /// follows the entry (StreamWork::waitCoversStream).
  void waitFor(const Graph::EventPtr& event, bool coversStream);
  /// The stream's staging buffer, allocated on first use.
  std::uint64_t stagingBuffer();

  StreamWork work;
  Stream& stream;
  CopyDevice& device;
  KernelArgsLoc argsLoc;
  const Swizzle* swizzle;
  CopyGeometry g;
  CopyEndpoint dst;
  CopyEndpoint src;
  CopyPlanDecisions decisions;
  PinStep pinStep;
  /// The node that moves the data on the device.
  Graph::NodePtr copyNode;
  Graph::NodePtr last;
};

} // namespace quorvane
