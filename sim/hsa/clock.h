// The simulated runtime's two clocks: the system timestamp domain that
// hsa_system_get_info reports, and the GPU timestamp of the simulated HSAKMT
// (what copy engines stamp), which the packet processors stamp too so that
// every agent tick converts the same way.
#pragma once

#include <cstdint>

namespace qvsim::hsa {

/// Ticks per second of the system timestamp. Deliberately not 1 GHz so that
/// a caller that forgets to convert ticks to nanoseconds is caught.
inline constexpr uint64_t systemTimestampFrequency = 100'000'000;

/// Current system timestamp in ticks (monotonic).
uint64_t systemTimestamp();

/// Current GPU timestamp in agent ticks.
uint64_t agentTimestamp();

/// Measures the offset between the two clocks; called by hsa_init.
void calibrateClocks();

/// An agent tick in the system domain.
uint64_t agentTickToSystem(uint64_t agentTick);

}  // namespace qvsim::hsa
