// When a hardware queue's packet that completed an event ran.
#pragma once

#include <cstdint>

namespace quorvane::Graph {

/// Ticks of the HSA system clock (the timestamp that hsa_system_get_info
/// reports); callers turn them into nanoseconds with its frequency.
struct CompletionTicks {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

} // namespace quorvane::Graph
