// Job post-to-run latency: the time from `add` until the job has run, seen by
// the poster spinning on a flag the job sets. With the worker still spinning
// from the last job (back to back), after a batch during which jobs were
// posted, and after it has gone to sleep. Targets: after a busy batch within
// 2 times the raw hand-off between two threads ("vsHandOff"), after sleep
// within 2 times a condition-variable hand-off ("vsConditionHandOff").
#include "foundation/job_queue_thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>

#include "same_run_baseline.h"

namespace {

void postToRunBackToBack(benchmark::State& state) {
  quorvane::JobQueueThread queue;
  std::atomic<std::uint64_t> ran{0};
  std::uint64_t expected = 0;
  for (auto _ : state) {
    ++expected;
    queue.add([&ran] { ran.fetch_add(1, std::memory_order_release); });
    while (ran.load(std::memory_order_acquire) != expected) {
    }
  }
}
BENCHMARK(postToRunBackToBack);

/// The baseline of a wake: a thread asleep on a condition variable, woken
/// by a flag set under the mutex and a notification, sets the poster's flag
/// as a job would.
class ConditionHandOff {
public:
  ConditionHandOff()
      : worker([this] {
          std::unique_lock lock(mutex);
          for (;;) {
            condition.wait(lock, [this] { return requested != served || stop; });
            if (stop) return;
            served = requested;
            done.store(served, std::memory_order_release);
          }
        }) {}
  ~ConditionHandOff() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    condition.notify_one();
    worker.join();
  }

  void handOff() {
    std::uint64_t number;
    {
      std::lock_guard lock(mutex);
      number = ++requested;
    }
    condition.notify_one();
    while (done.load(std::memory_order_acquire) != number) {
    }
  }

private:
  std::mutex mutex;
  std::condition_variable condition;
  std::uint64_t requested = 0;
  std::uint64_t served = 0;
  bool stop = false;
  std::atomic<std::uint64_t> done{0};
  std::thread worker;
};

/// A job posted after the worker has been idle long enough to finish any
/// spinning and go to sleep, against the condition-variable hand-off to a
/// sleeping thread, measured in turns in the same iterations
/// ("vsConditionHandOff", of the medians; goal: 2 at most).
void postToRunAfterSleep(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  quorvane::JobQueueThread queue;
  ConditionHandOff raw;
  std::atomic<std::uint64_t> ran{0};
  std::uint64_t expected = 0;
  quorvane::bench::PairedTimes times("postToRun", "conditionHandOff");
  for (auto _ : state) {
    // Long enough for the worker to finish spinning and go to sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto start = Clock::now();
    ++expected;
    queue.add([&ran] { ran.fetch_add(1, std::memory_order_release); });
    while (ran.load(std::memory_order_acquire) != expected) {
    }
    times.addMeasured(Clock::now() - start);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    start = Clock::now();
    raw.handOff();
    times.addBaseline(Clock::now() - start);
  }
  times.report(state);
  state.counters["sleeps"] = static_cast<double>(queue.getSleepCount());
}
BENCHMARK(postToRunAfterSleep)->Iterations(200)->UseRealTime();

/// Posting and waiting through the queue's own wait (condition variable).
void postAndWait(benchmark::State& state) {
  quorvane::JobQueueThread queue;
  for (auto _ : state)
    queue.wait(queue.add([] {}));
}
BENCHMARK(postAndWait);

/// The baseline: a thread handing a flag to another that spins for it.
class FlagHandOff {
public:
  FlagHandOff()
      : worker([this] {
          std::uint64_t seen = 0;
          while (!stop.load(std::memory_order_relaxed)) {
            std::uint64_t now = request.load(std::memory_order_acquire);
            if (now != seen) {
              seen = now;
              done.store(now, std::memory_order_release);
            }
          }
        }) {}
  ~FlagHandOff() {
    stop = true;
    worker.join();
  }

  void handOff() {
    request.store(++expected, std::memory_order_release);
    while (done.load(std::memory_order_acquire) != expected) {
    }
  }

private:
  std::atomic<std::uint64_t> request{0};
  std::atomic<std::uint64_t> done{0};
  std::atomic<bool> stop{false};
  std::uint64_t expected = 0;
  std::thread worker;
};

void flagHandOff(benchmark::State& state) {
  FlagHandOff handOff;
  for (auto _ : state)
    handOff.handOff();
}
BENCHMARK(flagHandOff);

/// A job posted right after a batch during which another job was posted
/// (the worker's queue was never empty while it ran). Each iteration also
/// times one raw hand-off, so "vsHandOff" compares the two on the same
/// machine at the same moment.
void postToRunAfterBusyBatch(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  quorvane::JobQueueThread queue;
  FlagHandOff raw;
  std::atomic<std::uint64_t> ran{0};
  Clock::duration jobTime{};
  Clock::duration rawTime{};
  for (auto _ : state) {
    std::atomic<bool> posted{false};
    queue.add([&posted] {
      while (!posted.load(std::memory_order_acquire)) {
      }
    });
    queue.add([&ran] { ran.fetch_add(1, std::memory_order_release); });
    posted.store(true, std::memory_order_release);
    const std::uint64_t afterBatch = ran.load(std::memory_order_relaxed) + 1;
    while (ran.load(std::memory_order_acquire) != afterBatch) {
    }
    auto start = Clock::now();
    queue.add([&ran] { ran.fetch_add(1, std::memory_order_release); });
    while (ran.load(std::memory_order_acquire) != afterBatch + 1) {
    }
    auto end = Clock::now();
    jobTime += end - start;
    raw.handOff();
    start = Clock::now();
    raw.handOff();
    rawTime += Clock::now() - start;
  }
  const auto perIteration = [&](Clock::duration total) {
    return std::chrono::duration<double, std::nano>(total).count() / static_cast<double>(state.iterations());
  };
  state.counters["postToRunNs"] = perIteration(jobTime);
  state.counters["handOffNs"] = perIteration(rawTime);
  state.counters["vsHandOff"] = perIteration(jobTime) / perIteration(rawTime);
}
BENCHMARK(postToRunAfterBusyBatch);

} // namespace
