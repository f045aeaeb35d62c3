/*
 * Runs every work-group of a grid at once, one thread each, with the caller's thread as group 0,
 * so that groups waiting for each other all make progress. The spawned threads share a ResidentRun
 * on the caller's stack. They block on its condition variable until the caller has decided whether
 * all of them could be created, so either every group runs or none does. Each group goes through
 * runOne, which calls stop when the group did not complete.
 */
#include "resident_work_groups.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "twin_faults.h"

namespace qvsim::hsa {
namespace {

struct ResidentRun {
  ResidentGroupBody body;
  ResidentGroupsStop stop;
  void* data;
  DispatchFaults* faults;
  std::mutex mutex;
  std::condition_variable started;
  /// Set once every thread started (or one could not be): the groups begin
  /// together or not at all.
  bool decided = false;
  bool abandoned = false;
  std::exception_ptr failure;  // under the mutex
};

struct GroupCall {
  ResidentRun* run;
  uint64_t group;
};

void runOne(ResidentRun& run, uint64_t group) {
  bool completed = false;
  try {
    GroupCall call{&run, group};
    const auto body = [](void* raw) {
      const auto& call = *static_cast<GroupCall*>(raw);
      call.run->body(call.group, call.run->data);
    };
    if (run.faults != nullptr) {
      completed = runGuarded(*run.faults, body, &call);
    } else {
      body(&call);
      completed = true;
    }
  } catch (...) {
    std::lock_guard lock(run.mutex);
    // Only the first exception is kept; later ones are dropped.
    if (!run.failure) run.failure = std::current_exception();
  }
  // Without stop, groups waiting at a barrier for this one would never return.
  if (!completed) run.stop(run.data);
}

}  // namespace

void runResidentGroups(uint64_t count, ResidentGroupBody body, ResidentGroupsStop stop, void* data,
                       DispatchFaults* faults) {
  if (count == 0) return;
  ResidentRun run;
  run.body = body;
  run.stop = stop;
  run.data = data;
  run.faults = faults;
  std::vector<std::thread> threads;
  try {
    threads.reserve(count - 1);
    for (uint64_t group = 1; group < count; ++group)
      threads.emplace_back([&run, group] {
        {
          std::unique_lock lock(run.mutex);
          run.started.wait(lock, [&] { return run.decided; });
          if (run.abandoned) return;
        }
        runOne(run, group);
      });
  } catch (...) {
    // Reserve or a thread's construction threw: the threads already made see abandoned once
    // decided is set, and return without running.
    std::lock_guard lock(run.mutex);
    run.abandoned = true;
  }
  {
    std::lock_guard lock(run.mutex);
    run.decided = true;
  }
  run.started.notify_all();
  if (!run.abandoned) runOne(run, 0);
  // Every thread is joined before throwing, since each refers to run on this stack.
  for (std::thread& thread : threads) thread.join();
  if (run.abandoned)
    throw std::runtime_error("the simulated GPU cannot start a thread for each of the grid's " +
                             std::to_string(count) + " work-groups, which wait for each other");
  if (run.failure && (faults == nullptr || !faults->ended())) std::rethrow_exception(run.failure);
}

}  // namespace qvsim::hsa
