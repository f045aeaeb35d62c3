/*
 * Implements StreamWork's moves, node listing and host-node factories. A move takes over every
 * field and sets the source's node count to zero. Each factory builds a single host node with an
 * armed event, and that node is the entry, the exit and the one listed node at once.
 */
#include "engine/stream_work.h"

#include <cstring>
#include <utility>

#include <veldo/exception.h>

#include "engine/scheduler.h"

namespace quorvane {

// The source's entry pointer is copied and is not cleared.
StreamWork::StreamWork(StreamWork&& other) noexcept
    : entry(other.entry), exit(std::move(other.exit)), waitEvent(std::move(other.waitEvent)),
      stagingHead(other.stagingHead), stagingTail(std::move(other.stagingTail)), pinningHead(other.pinningHead),
      pinningTail(std::move(other.pinningTail)), nodes(std::move(other.nodes)), nodeCount(other.nodeCount),
      ticket(std::move(other.ticket)),
      keepAlive(std::move(other.keepAlive)), waitForPinning(other.waitForPinning),
      handsLastEvent(other.handsLastEvent), endsStream(other.endsStream), waitCoversStream(other.waitCoversStream) {
  // With its count back at zero, the source's next addNode writes to the first slot again.
  other.nodeCount = 0;
}

StreamWork& StreamWork::operator=(StreamWork&& other) noexcept {
  if (this == &other) return *this;
  entry = other.entry;
  exit = std::move(other.exit);
  waitEvent = std::move(other.waitEvent);
  stagingHead = other.stagingHead;
  stagingTail = std::move(other.stagingTail);
  pinningHead = other.pinningHead;
  pinningTail = std::move(other.pinningTail);
  // This work's own listed nodes are released before the source's are taken over.
  for (Graph::NodePtr& node : nodes)
    node.reset();
  nodeCount = std::exchange(other.nodeCount, 0);
  // Every slot is moved, including any past the source's count.
  for (std::size_t i = 0; i < nodes.size(); ++i)
    nodes[i] = std::move(other.nodes[i]);
  ticket = std::move(other.ticket);
  keepAlive = std::move(other.keepAlive);
  waitForPinning = other.waitForPinning;
  handsLastEvent = other.handsLastEvent;
  endsStream = other.endsStream;
  waitCoversStream = other.waitCoversStream;
  return *this;
}

void StreamWork::addNode(Graph::NodePtr node) {
  // The limit is the array size, two, so a third node throws cudaErrorUnknown.
  if (nodeCount >= nodes.size())
    throw veldo::ErrorCodeException<cudaError>(cudaErrorUnknown, "A stream work item lists at most two nodes.");
  nodes[nodeCount++] = std::move(node);
}

StreamWork StreamWork::empty(Graph::Scheduler& scheduler, Debug::Argument<const char*> name) {
  return hostNode(scheduler, nullptr, name);
}

StreamWork StreamWork::hostNode(Graph::Scheduler& scheduler, std::function<void()> function,
                                Debug::Argument<const char*>) {
  // A null function still yields a node, only with no function; empty() relies on this.
  if (!function) return hostFunctionNode(scheduler, nullptr);
  return hostFunctionNode(scheduler,
                          [function = std::move(function)](const Graph::HostFnArgs&) { function(); });
}

StreamWork StreamWork::hostFunctionNode(Graph::Scheduler& scheduler, Graph::HostFunction function) {
  StreamWork work;
  Graph::NodePtr node = scheduler.getNode();
  Graph::HostNodeInfo& info = node->makeHost();
  info.function = std::move(function);
  node->event = scheduler.getArmedEvent();
  work.entry = node.get();
  work.exit = node;
  work.addNode(std::move(node));
  return work;
}

StreamWork StreamWork::memcpyH2H(Graph::Scheduler& scheduler, void* destination, const void* source,
                                 std::uint64_t width, std::uint64_t height, std::uint64_t depth,
                                 std::uint64_t destinationPitch, std::uint64_t sourcePitch,
                                 std::uint64_t destinationSlicePitch, std::uint64_t sourceSlicePitch) {
  auto* to = static_cast<char*>(destination);
  auto* from = static_cast<const char*>(source);
  // Pointers, sizes and pitches are captured by value. For example, depth 2 and height 3 make six
  // memcpy calls of width bytes, where row y of slice z starts at z * slicePitch + y * pitch on
  // each side.
  return hostNode(scheduler, [=] {
    for (std::uint64_t z = 0; z < depth; ++z)
      for (std::uint64_t y = 0; y < height; ++y)
        std::memcpy(to + z * destinationSlicePitch + y * destinationPitch,
                    from + z * sourceSlicePitch + y * sourcePitch, width);
  });
}

} // namespace quorvane
