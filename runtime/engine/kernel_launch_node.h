// The result of building one kernel dispatch for a stream without enqueuing
// it: what the device libraries' launchers return to the copy and fill paths.
//
// Only code built in this tree uses it (the runtime and the device
// libraries), so it may name the runtime's own pooled-pointer type.
#pragma once

#include <cstdint>
#include <memory>

#include "core/foundation/ref_count_object_pool.h"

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

/// All zero means that nothing is to be launched (a zero extent). Pooled
/// argument memory fills the ticket fields; a dedicated argument buffer is
/// kept alive by `keepAlive` instead.
struct KernelLaunchNode {
  RefCountObjectPool<Graph::Node>::Ptr node;
  std::uint32_t* ticketCounter = nullptr;
  std::uint32_t ticket = 0;
  std::shared_ptr<void> keepAlive;
};

} // namespace quorvane
