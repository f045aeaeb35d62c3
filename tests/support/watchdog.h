// Bounds a scenario that could deadlock: it runs on a thread of its own, and
// when it has not finished in time the process ends failed (its threads
// cannot be freed), so a hang fails the test instead of the whole run.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>

namespace quorvane::testing {

template <typename Scenario> void runWithWatchdog(std::chrono::seconds limit, Scenario scenario) {
  std::packaged_task<void()> task(std::move(scenario));
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "Deadlock: the scenario did not finish within %lld s\n",
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  runner.join();
  done.get();
}

} // namespace quorvane::testing
