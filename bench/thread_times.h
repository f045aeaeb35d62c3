// Processor time of each thread of this process, so that a benchmark can
// tell which stage of a pipeline of threads bounds it: a thread busy for
// the whole of a timed window is the stage every item waits for.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace quorvane::bench {

/// Processor nanoseconds by thread id, read from each thread's own clock.
class ThreadTimes {
public:
  static ThreadTimes now() {
    ThreadTimes times;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return times;
    while (dirent* entry = readdir(tasks)) {
      char* end = nullptr;
      const long id = std::strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0') continue;
      timespec used{};
      if (clock_gettime(threadClock(static_cast<pid_t>(id)), &used) == 0)
        times.processorNs[static_cast<pid_t>(id)] = used.tv_sec * 1e9 + used.tv_nsec;
    }
    closedir(tasks);
    return times;
  }

  /// The largest processor time one thread spent since `earlier`, among the
  /// threads alive at both readings.
  double busiestSince(const ThreadTimes& earlier) const {
    double busiest = 0;
    for (const auto& [id, ns] : processorNs)
      if (auto before = earlier.processorNs.find(id); before != earlier.processorNs.end())
        busiest = std::max(busiest, ns - before->second);
    return busiest;
  }

private:
  /// The kernel's clock id for another thread's processor time: its id
  /// complemented, shifted past the per-thread bit and the scheduler clock.
  static clockid_t threadClock(pid_t id) { return static_cast<clockid_t>((~id << 3) | 6); }

  std::map<pid_t, double> processorNs;
};

} // namespace quorvane::bench
