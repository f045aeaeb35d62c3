// Job post-to-run latency: the time from `add` until the job has run, seen by
// the poster spinning on a flag the job sets. With the worker still spinning
// from the last job (back to back) and after it has gone to sleep.
#include "core/foundation/job_queue_thread.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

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

void postToRunAfterSleep(benchmark::State& state) {
  quorvane::JobQueueThread queue;
  std::atomic<std::uint64_t> ran{0};
  std::uint64_t expected = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Long enough for the worker to finish spinning and yielding.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    state.ResumeTiming();
    ++expected;
    queue.add([&ran] { ran.fetch_add(1, std::memory_order_release); });
    while (ran.load(std::memory_order_acquire) != expected) {
    }
  }
}
BENCHMARK(postToRunAfterSleep)->Iterations(200);

/// Posting and waiting through the queue's own wait (condition variable).
void postAndWait(benchmark::State& state) {
  quorvane::JobQueueThread queue;
  for (auto _ : state)
    queue.wait(queue.add([] {}));
}
BENCHMARK(postAndWait);

/// The baseline: a thread handing a flag to another that spins for it.
void flagHandOff(benchmark::State& state) {
  std::atomic<std::uint64_t> request{0};
  std::atomic<std::uint64_t> done{0};
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    std::uint64_t seen = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      std::uint64_t now = request.load(std::memory_order_acquire);
      if (now != seen) {
        seen = now;
        done.store(now, std::memory_order_release);
      }
    }
  });
  std::uint64_t expected = 0;
  for (auto _ : state) {
    request.store(++expected, std::memory_order_release);
    while (done.load(std::memory_order_acquire) != expected) {
    }
  }
  stop = true;
  worker.join();
}
BENCHMARK(flagHandOff);

} // namespace

BENCHMARK_MAIN();
