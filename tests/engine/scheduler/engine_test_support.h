// Shared set-up of the engine tests: HSA on the simulated platform, host
// queues and a scheduler torn down in a safe order.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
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
                   Graph::DeviceQueueLookup lookup = nullptr);
  /// Stops the scheduler's thread, drains and destroys the host queues, then
  /// the scheduler (whose pools the queues' events return to).
  void stopEngine();

  std::vector<std::unique_ptr<Graph::HostQueue>> hostQueues;
  std::unique_ptr<Graph::Scheduler> scheduler;
};

/// The error log's kept messages, oldest first.
std::string readErrorLog();

} // namespace quorvane::test
