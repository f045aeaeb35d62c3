// Shared set-up of the hardware-queue tests: one simulated machine with a GPU
// of each generation whose packets differ, an event pool, and readers of the
// simulated engines' packet log.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/event.h"
#include "engine/queue_target.h"
#include "hsa/queue.h"
#include "qvsim/control.h"

namespace quorvane::Graph::test {

/// The GPUs of the simulated machine, by agent name.
inline constexpr const char* queueTestTopology =
    "gpu name=gfx90a; gpu name=gfx900; gpu name=gfx1100; gpu name=gfx1201";

/// hsa_init and the KFD once for the whole program; the event pool lives
/// until the end.
class SimulatedQueuesEnvironment : public ::testing::Environment {
public:
  void SetUp() override;
  void TearDown() override;
};

/// The queue target of the simulated GPU named `agentName`.
QueueTarget targetFor(const std::string& agentName);

/// A fresh event, armed (value 1); `timed` asks for start and end times.
EventPtr armedEvent(bool timed = false);

/// An event that is already done and claims `producer`.
EventPtr doneEvent(Queue* producer);

/// Waits (without a time limit; the test's time-out ends a hang) until the
/// event is done.
void waitDone(const Event& event);

/// Waits until the AQL queue's packet processor has taken every packet up
/// to `count`.
void waitAqlRead(const hsa_queue_t* queue, std::uint64_t count);

/// Packets and doorbell values the engines logged for the ring at `ring`.
std::vector<QvsimLogEntry> loggedPackets(const void* ring);
std::vector<std::uint64_t> loggedDoorbells(const void* ring);

/// Starts a clean log (enabled, empty).
void restartLog();

} // namespace quorvane::Graph::test
