// The check every entry point makes of the handles it is given, next to the
// same read of the object without it. Target: under 2 ns per check
// ("nsPerCheck", the difference to the unchecked read of the same run), and
// the check with the pin a stream resolution adds.
#include "foundation/call_pins.h"
#include "foundation/handle_store.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "same_run_baseline.h"

namespace {

using quorvane::HandleKind;
using quorvane::bench::SameRunBaseline;

struct Object : quorvane::HandleObject<HandleKind::event> {
  std::uint64_t word = 1;
  std::uint64_t payload[14] = {};
};

/// Handles visited in turn, more than one cache line apart, as an
/// application's streams and events are.
constexpr std::size_t handleCount = 256;

struct Handles {
  Handles() {
    for (auto& object : objects)
      object = std::make_unique<Object>();
  }
  std::unique_ptr<Object> objects[handleCount];
};

Handles& handles() {
  static Handles instance;
  return instance;
}

template <class Read> double nsPerRead(benchmark::State& state, Read&& read) {
  Handles& all = handles();
  std::uint64_t sum = 0;
  std::size_t next = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    sum += read(static_cast<const void*>(all.objects[next].get()));
    next = (next + 1) % handleCount;
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                    static_cast<double>(state.iterations());
  benchmark::DoNotOptimize(sum);
  // Every read found its object.
  if (sum != static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("a live handle was refused");
  return ns;
}

void BM_UncheckedRead(benchmark::State& state) {
  const double ns = nsPerRead(state, [](const void* handle) { return static_cast<const Object*>(handle)->word; });
  SameRunBaseline::record("unchecked", ns);
  state.counters["nsPerOp"] = ns;
}

void BM_CheckedRead(benchmark::State& state) {
  const double ns = nsPerRead(state, [](const void* handle) -> std::uint64_t {
    const Object* object = quorvane::liveHandleObject<Object>(handle);
    return object ? object->word : 0;
  });
  state.counters["nsPerOp"] = ns;
  state.counters["nsPerCheck"] = ns - ns / SameRunBaseline::ratio("unchecked", ns);
}

void BM_CheckedValue(benchmark::State& state) {
  std::vector<std::uint64_t> values;
  for (auto& object : handles().objects)
    values.push_back(quorvane::handleValue(object.get()));
  std::size_t next = 0;
  const double ns = nsPerRead(state, [&](const void*) -> std::uint64_t {
    const std::uint64_t value = values[next];
    next = (next + 1) % handleCount;
    if (!quorvane::isLiveHandleValue(value, HandleKind::event)) return 0;
    return reinterpret_cast<const Object*>(value & quorvane::handle_store::addressMask)->word;
  });
  state.counters["nsPerOp"] = ns;
  state.counters["nsPerCheck"] = ns - ns / SameRunBaseline::ratio("unchecked", ns);
}

/// A refused handle costs no more than an accepted one.
void BM_RefusedStale(benchmark::State& state) {
  const void* stale = nullptr;
  {
    auto object = std::make_unique<Object>();
    stale = object.get();
  }
  std::uint64_t refused = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(stale);
    refused += !quorvane::isLiveHandle(stale, HandleKind::event);
  }
  if (refused != static_cast<std::uint64_t>(state.iterations())) state.SkipWithError("a destroyed handle was accepted");
}

/// A stream resolution also pins its context for the call, and the frame
/// unpins it: the cost of that pair, over the checked read.
void BM_CheckedReadPinned(benchmark::State& state) {
  const double ns = nsPerRead(state, [](const void* handle) -> std::uint64_t {
    quorvane::CallPinScope scope;
    const Object* object = quorvane::liveHandleObject<Object>(handle);
    if (!object) return 0;
    quorvane::pinForCall(object);
    return quorvane::callPinCount == 1 ? object->word : 0;
  });
  state.counters["nsPerOp"] = ns;
  state.counters["nsPerCheckAndPin"] = ns - ns / SameRunBaseline::ratio("unchecked", ns);
}

BENCHMARK(BM_UncheckedRead);
BENCHMARK(BM_CheckedRead);
BENCHMARK(BM_CheckedValue);
BENCHMARK(BM_RefusedStale);
BENCHMARK(BM_CheckedReadPinned);

} // namespace

BENCHMARK_MAIN();
