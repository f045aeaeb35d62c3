// Figures compared with a baseline measured earlier in the same run of the
// same program, so that a shared or noisy machine still gives a fair ratio.
// Google Benchmark runs benchmarks in registration order, and a thread
// range from one thread up: register the baseline first.
#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <time.h>

#include <benchmark/benchmark.h>

namespace quorvane::bench {

/// Baselines by name, kept for the whole program.
class SameRunBaseline {
public:
  static void record(const std::string& name, double value) {
    std::lock_guard guard(mutex());
    values()[name] = value;
  }

  /// `value` / the baseline, or 0 when no baseline was measured (a filter
  /// left it out).
  static double ratio(const std::string& name, double value) {
    std::lock_guard guard(mutex());
    auto found = values().find(name);
    return found == values().end() || found->second == 0 ? 0 : value / found->second;
  }

private:
  static std::mutex& mutex() {
    static std::mutex instance;
    return instance;
  }
  static std::map<std::string, double>& values() {
    static std::map<std::string, double> instance;
    return instance;
  }
};

/// Processor time of the calling thread so far, in nanoseconds: what a
/// machine shared with other work does not inflate.
inline double threadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

/// Times one thread's loop of a benchmark run on several threads. Reports
/// per iteration, averaged over the threads, "nsPerOp" (wall time) and
/// "cpuNsPerOp" (the thread's processor time, which a machine shared with
/// other work does not inflate), and both as multiples of the one-thread
/// run's figures, which become the baseline `name`: "vsOneThread" (processor
/// time) and "vsOneThreadWall".
class ThreadCost {
public:
  ThreadCost(benchmark::State& state, std::string name) : state(state), name(std::move(name)) {}

  ~ThreadCost() {
    const auto iterations = static_cast<double>(state.iterations());
    const double wall =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - startWall).count() / iterations;
    const double cpu = (threadCpuNs() - startCpu) / iterations;
    if (state.threads() == 1) {
      SameRunBaseline::record(name + "/wall", wall);
      SameRunBaseline::record(name + "/cpu", cpu);
    }
    const auto average = [](double value) { return benchmark::Counter(value, benchmark::Counter::kAvgThreads); };
    state.counters["nsPerOp"] = average(wall);
    state.counters["cpuNsPerOp"] = average(cpu);
    state.counters["vsOneThread"] = average(SameRunBaseline::ratio(name + "/cpu", cpu));
    state.counters["vsOneThreadWall"] = average(SameRunBaseline::ratio(name + "/wall", wall));
  }

private:
  benchmark::State& state;
  std::string name;
  std::chrono::steady_clock::time_point startWall = std::chrono::steady_clock::now();
  double startCpu = threadCpuNs();
};

/// The times of a path and of its baseline, taken in turns in the same
/// iterations. Reports the median of each ("<name>Ns", "<baseline>Ns"),
/// their 90th percentiles ("...P90Ns") and the ratio of the medians
/// ("vs<Baseline>"): hand-offs between threads have long tails on a loaded
/// machine, which a mean would report instead of the hand-off.
class PairedTimes {
public:
  PairedTimes(std::string name, std::string baseline) : name(std::move(name)), baseline(std::move(baseline)) {}

  void addMeasured(std::chrono::steady_clock::duration time) { measured.push_back(nanoseconds(time)); }
  void addBaseline(std::chrono::steady_clock::duration time) { baselineTimes.push_back(nanoseconds(time)); }

  void report(benchmark::State& state) {
    const double median = percentile(measured, 50), baselineMedian = percentile(baselineTimes, 50);
    state.counters[name + "Ns"] = median;
    state.counters[name + "P90Ns"] = percentile(measured, 90);
    state.counters[baseline + "Ns"] = baselineMedian;
    state.counters[baseline + "P90Ns"] = percentile(baselineTimes, 90);
    std::string ratio = baseline;
    if (!ratio.empty()) ratio[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(ratio[0])));
    state.counters["vs" + ratio] = baselineMedian > 0 ? median / baselineMedian : 0;
  }

private:
  static double nanoseconds(std::chrono::steady_clock::duration time) {
    return std::chrono::duration<double, std::nano>(time).count();
  }
  static double percentile(std::vector<double>& values, int percent) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() * static_cast<std::size_t>(percent) / 100];
  }

  std::string name;
  std::string baseline;
  std::vector<double> measured;
  std::vector<double> baselineTimes;
};

} // namespace quorvane::bench
