// The result of building one kernel dispatch for a stream without enqueuing
// it: what the device libraries' launchers return to the copy and fill paths.
//
// Only code built in this tree uses it (the runtime and the device
// libraries), so it may name the runtime's own pooled-pointer type.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/ref_count_object_pool.h"
#include "engine/argument_ticket.h"

namespace quorvane {

namespace Graph {
class Node;
}

/// Where a launch's kernel-argument record lives.
enum class KernelArgsLoc : std::uint32_t {
  /// The stream's argument pools (direct launches, copies and fills).
  streamPools = 0,
  /// A buffer owned by the launch itself (graph nodes, which are replayed).
  dedicated = 1,
};

/// All empty means that nothing is to be launched (a zero extent). Pooled
/// argument memory comes with a ticket, given back if the node is dropped
/// unsubmitted; a dedicated argument buffer is kept alive by `keepAlive`.
struct KernelLaunchNode {
  RefCountObjectPool<Graph::Node>::Ptr node;
  ArgumentTicket ticket;
  std::shared_ptr<void> keepAlive;
};

} // namespace quorvane
