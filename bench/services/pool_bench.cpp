// Warm pool get/put against the heap allocation it replaces. Target: a warm
// get and put under 20 ns, with no allocation (the "allocations" counter),
// and at 8 threads at most 3 times the one-thread cost ("vsOneThread").
#include "foundation/ref_count_object_pool.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>

#include "same_run_baseline.h"

namespace {
std::atomic<long> allocations{0};
} // namespace

// Out of line, so the compiler does not pair our malloc and free with the
// new-expressions it inlines them into.
__attribute__((noinline)) void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

/// About the size of a scheduler node.
struct PooledNode {
  std::atomic<std::uint64_t> refCount{0};
  quorvane::RefCountObjectPool<PooledNode>* pool = nullptr;
  std::uint64_t payload[30] = {};
};

using Pool = quorvane::RefCountObjectPool<PooledNode>;

void poolGetPutWarm(benchmark::State& state) {
  Pool pool;
  {
    std::vector<Pool::Ptr> warm(64);
    for (auto& p : warm)
      p = pool.get();
  }
  long before = allocations.load();
  for (auto _ : state) {
    Pool::Ptr node = pool.get();
    benchmark::DoNotOptimize(node.get());
  }
  state.counters["allocations"] = static_cast<double>(allocations.load() - before);
}
BENCHMARK(poolGetPutWarm);

/// Every thread gets and puts on one shared pool, as submitting threads do
/// on the scheduler's.
void poolGetPutWarmThreads(benchmark::State& state) {
  static Pool* pool = nullptr;
  if (state.thread_index() == 0) pool = new Pool();
  {
    quorvane::bench::ThreadCost cost(state, "poolGetPutWarm");
    for (auto _ : state) {
      Pool::Ptr node = pool->get();
      benchmark::DoNotOptimize(node.get());
    }
  }
  if (state.thread_index() == 0) state.counters["created"] = static_cast<double>(pool->getCreated());
}
BENCHMARK(poolGetPutWarmThreads)->ThreadRange(1, 8)->UseRealTime();

/// Threads that only get while one only releases, as submitters and the
/// scheduler thread do: objects travel between threads through the pool.
void poolGetHereReleaseThere(benchmark::State& state) {
  constexpr std::size_t ringSize = 1024;
  static Pool* pool = nullptr;
  static std::vector<std::atomic<PooledNode*>>* ring = nullptr;
  if (state.thread_index() == 0) {
    pool = new Pool();
    ring = new std::vector<std::atomic<PooledNode*>>(ringSize);
  }
  // Compared with one thread getting and putting alone.
  quorvane::bench::ThreadCost cost(state, "poolGetPutWarm");
  // Thread 0 releases whatever the others leave in the ring.
  std::size_t slot = static_cast<std::size_t>(state.thread_index()) * 131;
  for (auto _ : state) {
    slot = (slot + 1) % ringSize;
    if (state.thread_index() == 0) {
      if (PooledNode* node = (*ring)[slot].exchange(nullptr, std::memory_order_acquire))
        Pool::Ptr(node, quorvane::adoptReference).reset();
    } else {
      PooledNode* fresh = pool->get().detach();
      if (PooledNode* old = (*ring)[slot].exchange(fresh, std::memory_order_acq_rel))
        Pool::Ptr(old, quorvane::adoptReference).reset();
    }
  }
}
BENCHMARK(poolGetHereReleaseThere)->ThreadRange(2, 8)->UseRealTime();

/// The baseline: the heap allocation a pool saves.
void heapNewDelete(benchmark::State& state) {
  for (auto _ : state) {
    auto node = std::make_unique<PooledNode>();
    benchmark::DoNotOptimize(node.get());
  }
}
BENCHMARK(heapNewDelete);

void refCountCopy(benchmark::State& state) {
  Pool pool;
  Pool::Ptr node = pool.get();
  for (auto _ : state) {
    Pool::Ptr copy = node;
    benchmark::DoNotOptimize(copy.get());
  }
}
BENCHMARK(refCountCopy);

} // namespace
