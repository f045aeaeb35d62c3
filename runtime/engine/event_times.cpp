/*
 * Turns completion events' timestamps into nanoseconds, reading them in the way the producing
 * queue recorded them. Compute queues are read through HSA dispatch profiling of the event's
 * signal, and SDMA queues through the signal's profiling words mapped into the system clock
 * domain. Any other producer, or none, leaves the host-stamped `start` and `end` words. One cached
 * tick frequency converts all of them.
 */
#include "engine/event_times.h"

#include <atomic>

#include "foundation/platform_status.h"
#include "foundation/race_annotations.h"
#include "engine/compute_queue.h"
#include "engine/dma_queue.h"
#include "hsa/agent.h"
#include "hsa/amd_signal.h"
#include "hsa/profiling.h"

namespace quorvane::Graph {
namespace {

// Zero means not known yet; setTimestampFrequency or the first getTimestampFrequency call fills it
// in.
std::atomic<std::uint64_t> timestampFrequency{0};
// Any thread may fill it in, each with the same value; nothing else is
// handed over with it.
[[maybe_unused]] const bool timestampFrequencyUnchecked = [] {
  QUORVANE_ATOMIC_OBJECT(timestampFrequency);
  return true;
}();

} // namespace

std::uint64_t getSystemTimestamp() {
  std::uint64_t ticks = 0;
  checkHsa(hsa_system_get_info(HSA_SYSTEM_INFO_TIMESTAMP, &ticks), cudaErrorUnknown,
           "Could not get system timestamp.");
  return ticks;
}

void setTimestampFrequency(std::uint64_t ticksPerSecond) noexcept {
  timestampFrequency.store(ticksPerSecond, std::memory_order_relaxed);
}

std::uint64_t getTimestampFrequency() {
  std::uint64_t frequency = timestampFrequency.load(std::memory_order_relaxed);
  // Threads that race on the first call may each ask HSA; they store the same answer.
  if (frequency != 0) return frequency;
  checkHsa(hsa_system_get_info(HSA_SYSTEM_INFO_TIMESTAMP_FREQUENCY, &frequency), cudaErrorUnknown,
           "Could not get system timestamp.");
  // A reported frequency of 0 becomes 1, so ticksToNanoseconds never divides by zero.
  if (frequency == 0) frequency = 1;
  timestampFrequency.store(frequency, std::memory_order_relaxed);
  return frequency;
}

std::uint64_t ticksToNanoseconds(std::uint64_t ticks, std::uint64_t frequency) noexcept {
  // The 128-bit product keeps large tick counts from wrapping before the division; for example 3
  // ticks at frequency 2 give 3 × 10^9 / 2 = 1500000000 ns.
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(ticks) * 1000000000u / frequency);
}

namespace {

/// An SDMA engine's timestamp in the system clock's ticks.
std::uint64_t convertEngineTick(hsa_agent_t agent, std::uint64_t tick, const char* message) {
  std::uint64_t converted = 0;
  checkHsa(hsa_amd_profiling_convert_tick_to_system_domain(agent, tick, &converted), cudaErrorUnknown, message);
  return converted;
}

} // namespace

EventTimes getEventTimes(const Event& event) {
  // The host-stamped words are the default, kept when the producer is neither kind of device
  // queue.
  std::uint64_t startTicks = event.start.load(std::memory_order_relaxed);
  std::uint64_t endTicks = event.end.load(std::memory_order_relaxed);
  Queue* producer = event.producer.load(std::memory_order_relaxed);
  if (auto* compute = queueAs<ComputeQueue>(producer)) {
    hsa_amd_profiling_dispatch_time_t time{};
    checkHsa(hsa_amd_profiling_get_dispatch_time(compute->getAgent(), event.signal, &time), cudaErrorUnknown,
             "Could not get completion signal profiling dispatch time.");
    startTicks = time.start;
    endTicks = time.end;
  } else if (auto* dma = queueAs<DmaQueue>(producer)) {
    // The queue's TIMESTAMP packets write the engine's clock into the
    // signal's own profiling words.
    const auto* record = reinterpret_cast<const amd_signal_t*>(event.signal.handle);
    startTicks = convertEngineTick(dma->getAgent(), record->start_ts, "Could not convert profiling copy start time.");
    endTicks = convertEngineTick(dma->getAgent(), record->end_ts, "Could not convert profiling copy start time.");
  }
  // The start and end use one frequency; the value is the signal's current value, read with them.
  std::uint64_t frequency = getTimestampFrequency();
  return {ticksToNanoseconds(startTicks, frequency), ticksToNanoseconds(endTicks, frequency),
          event.getValue()};
}

} // namespace quorvane::Graph
