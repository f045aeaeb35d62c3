// What a hardware queue needs to know about the GPU it is created on.
#pragma once

#include <cstdint>

#include "hsa/agent.h"

namespace quorvane {
class Device;
}

namespace quorvane::Graph {

class DmaRingMemory;

/// The ISA generation facts that change packet formats.
struct IsaGeneration {
  std::uint32_t major = 9;
  std::uint32_t minor = 0;
  std::uint32_t stepping = 0;

  /// gfx900, gfx902, gfx904 and gfx90c: their SDMA engines take no doorbell
  /// with fewer than 64 new dwords and fill whole aligned dwords only.
  constexpr bool hasFirstGfx9Sdma() const { return major == 9 && minor == 0 && (stepping < 5 || stepping == 12); }
};

/// The GPU a queue belongs to, given field by field so that queues can be
/// made (and tested) before or without a full device object.
struct QueueTarget {
  /// Recorded in the queue for the scheduler and the timing read-out; may be
  /// null.
  Device* device = nullptr;
  /// Compute queues are created on this agent.
  hsa_agent_t agent{0};
  /// SDMA queues are created on this KFD node.
  std::uint32_t kmtNode = 0;
  IsaGeneration isa;
  /// Where SDMA rings come from; null takes them from HSAKMT directly.
  DmaRingMemory* ringMemory = nullptr;
};

} // namespace quorvane::Graph
