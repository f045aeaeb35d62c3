#include "clock.h"

#include <atomic>
#include <ctime>

#include "qvsim/control.h"

namespace qvsim::hsa {

namespace {

struct Calibration {
  uint64_t agentTick;
  uint64_t systemTick;
  uint64_t agentFrequency;
};

std::atomic<Calibration*> calibration{nullptr};

}  // namespace

uint64_t systemTimestamp() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  constexpr uint64_t nsPerTick = 1'000'000'000 / systemTimestampFrequency;
  return (static_cast<uint64_t>(now.tv_sec) * 1'000'000'000 + static_cast<uint64_t>(now.tv_nsec)) / nsPerTick;
}

uint64_t agentTimestamp() { return qvsimGpuTimestamp(); }

void calibrateClocks() {
  if (calibration.load(std::memory_order_acquire) != nullptr) return;  // the offset never changes
  // Both clocks run on the host's monotonic clock, so one pair of readings
  // fixes the offset; the tightest of a few brackets keeps the jitter small.
  Calibration best{};
  uint64_t bestWidth = UINT64_MAX;
  for (int attempt = 0; attempt < 5; ++attempt) {
    uint64_t before = systemTimestamp();
    uint64_t agent = agentTimestamp();
    uint64_t after = systemTimestamp();
    if (after - before < bestWidth) {
      bestWidth = after - before;
      best = {agent, before + (after - before) / 2, qvsimGpuTimestampFrequency()};
    }
  }
  if (best.agentFrequency == 0) best.agentFrequency = systemTimestampFrequency;
  auto* measured = new Calibration(best);
  Calibration* expected = nullptr;
  if (!calibration.compare_exchange_strong(expected, measured)) delete measured;
}

uint64_t agentTickToSystem(uint64_t agentTick) {
  const Calibration* current = calibration.load(std::memory_order_acquire);
  if (current == nullptr) return agentTick;
  const __int128 delta = static_cast<__int128>(agentTick) - static_cast<__int128>(current->agentTick);
  const __int128 system = static_cast<__int128>(current->systemTick) +
                          delta * systemTimestampFrequency / static_cast<__int128>(current->agentFrequency);
  return system < 0 ? 0 : static_cast<uint64_t>(system);  // ticks from before the system clock's origin
}

}  // namespace qvsim::hsa
