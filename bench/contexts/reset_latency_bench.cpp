// How long cudaDeviceReset takes while other threads keep calling on the
// context it resets: 0, 3 and 7 threads polling cudaStreamQuery on the
// default stream (each call refused while the reset runs). Every iteration
// times one reset with the pollers parked ("resetAloneNs", the baseline)
// and one while they poll ("resetNs"); "vsResetAlone" is the ratio of the
// medians. Run it with scripts/sim-run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <cuda_runtime_api.h>

#include "result_check.h"
#include "same_run_baseline.h"

using quorvane::bench::succeeded;

namespace {

/// Threads that poll the default stream while let go, and wait, out of any
/// call, while parked.
class Pollers {
public:
  explicit Pollers(int count) {
    for (int i = 0; i < count; ++i) threads.emplace_back([this] { run(); });
  }
  ~Pollers() {
    stop.store(true);
    go();
    for (std::thread& thread : threads) thread.join();
  }

  /// Returns once every poller has made a call since it was let go.
  void go() {
    const long target = calls.load() + static_cast<long>(threads.size());
    polling.store(true);
    polling.notify_all();
    if (stop.load()) return;
    // Each poller counts a call; enough calls mean all are polling, give
    // or take the few a fast one makes first.
    while (calls.load() < target) std::this_thread::yield();
  }
  /// Returns once no poller is inside a call.
  void park() {
    polling.store(false);
    while (inCall.load() != 0) std::this_thread::yield();
  }

private:
  void run() {
    while (!stop.load()) {
      polling.wait(false);
      inCall.fetch_add(1);
      while (polling.load() && !stop.load()) {
        cudaStreamQuery(nullptr);
        calls.fetch_add(1, std::memory_order_relaxed);
      }
      inCall.fetch_sub(1);
    }
  }

  std::vector<std::thread> threads;
  std::atomic<bool> polling{false};
  std::atomic<bool> stop{false};
  std::atomic<int> inCall{0};
  std::atomic<long> calls{0};
};

std::chrono::steady_clock::duration timedReset(benchmark::State& state, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  ok = succeeded(state, cudaDeviceReset(), "cudaDeviceReset");
  return std::chrono::steady_clock::now() - start;
}

void BM_ResetWhileThreadsPoll(benchmark::State& state) {
  if (!succeeded(state, cudaFree(nullptr), "cudaFree")) return;
  Pollers pollers(static_cast<int>(state.range(0)));
  quorvane::bench::PairedTimes times("reset", "resetAlone");
  bool ok = true;
  for (auto _ : state) {
    times.addBaseline(timedReset(state, ok));
    if (!ok) break;
    pollers.go();
    times.addMeasured(timedReset(state, ok));
    pollers.park();
    if (!ok) break;
  }
  cudaGetLastError();
  times.report(state);
}
BENCHMARK(BM_ResetWhileThreadsPoll)->ArgName("pollers")->Arg(0)->Arg(3)->Arg(7)->UseRealTime()->MinTime(1.0);

} // namespace
