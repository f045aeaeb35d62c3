// The byte spin lock, uncontended and with 2 to 8 threads, against std::mutex
// on the same short critical section.
#include "foundation/byte_spin_lock.h"

#include <mutex>

#include <benchmark/benchmark.h>

namespace {

template <class Lock>
void lockShortSection(benchmark::State& state) {
  static Lock lock;
  static long counter = 0;
  for (auto _ : state) {
    std::lock_guard guard(lock);
    benchmark::DoNotOptimize(++counter);
  }
}

BENCHMARK_TEMPLATE(lockShortSection, quorvane::ByteSpinLock)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime();
BENCHMARK_TEMPLATE(lockShortSection, std::mutex)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime();

} // namespace
