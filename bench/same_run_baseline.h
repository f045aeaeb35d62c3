// Figures compared with a baseline measured earlier in the same run of the
// same program, so that a shared or noisy machine still gives a fair ratio.
// Google Benchmark runs benchmarks in registration order, and a thread
// range from one thread up: register the baseline first.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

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
  static double threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
  }

  benchmark::State& state;
  std::string name;
  std::chrono::steady_clock::time_point startWall = std::chrono::steady_clock::now();
  double startCpu = threadCpuNs();
};

} // namespace quorvane::bench
