// Shared set-up of the engine tests: HSA on the simulated platform, host
// queues and a scheduler torn down in a safe order.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/host_queue.h"
#include "engine/scheduler.h"

namespace quorvane::test {

/// Starts HSA once per program (events own HSA signals).
class HsaEnvironment : public ::testing::Environment {
public:
  void SetUp() override;
  void TearDown() override;
};

/// Sets an environment variable for the scope; restores the old value.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name;
  std::optional<std::string> saved;
};

/// A scheduler over `hostQueueCount` host queues and optional device queues.
class SchedulerFixture : public ::testing::Test {
protected:
  void TearDown() override { stopEngine(); }

  void startEngine(unsigned hostQueueCount = 4, Graph::SchedulerSettings settings = {},
                   Graph::DeviceQueueLookup lookup = nullptr,
                   std::function<void(const Graph::Node&)> intakeCheck = nullptr,
                   std::function<void(const Graph::Node&, Graph::DispatchStep)> dispatchCheck = nullptr);
  /// Stops the scheduler's thread, drains and destroys the host queues, then
  /// the scheduler (whose pools the queues' events return to).
  void stopEngine();

  std::vector<std::unique_ptr<Graph::HostQueue>> hostQueues;
  std::unique_ptr<Graph::Scheduler> scheduler;
};

/// The error log's kept messages, oldest first.
std::string readErrorLog();

/// Polls `condition` every millisecond; the bound only turns a hang into a
/// failure and says nothing about speed.
template <class Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 20000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

} // namespace quorvane::test
