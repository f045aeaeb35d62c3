// Result codes of what a benchmark times: a call that fails ends its
// benchmark with an error instead of being timed as if it had worked, and
// the program then exits non-zero (see run_benchmarks.h).
#pragma once

#include <atomic>
#include <string>

#include <benchmark/benchmark.h>

namespace quorvane::bench {

/// Whether `code` is its API's success (0 in the runtime, driver, HSA and
/// HSAKMT alike); otherwise ends the benchmark with an error naming `what`
/// and the code. The caller leaves its loop on false.
template <class Code>
bool succeeded(benchmark::State& state, Code code, const char* what) {
  if (code == Code{}) [[likely]]
    return true;
  state.SkipWithError((std::string(what) + " failed with code " + std::to_string(static_cast<long long>(code))).c_str());
  return false;
}

/// The first failure of calls made on several threads: each thread notes
/// its results, and the benchmark's own thread checks once they joined.
template <class Code>
class FirstFailure {
public:
  /// Returns whether `code` is a success.
  bool note(Code code) noexcept {
    Code none{};
    if (code == none) [[likely]]
      return true;
    first.compare_exchange_strong(none, code);
    return false;
  }
  /// As `succeeded` for the first failure noted, if any.
  bool check(benchmark::State& state, const char* what) const { return succeeded(state, first.load(), what); }

private:
  std::atomic<Code> first{};
};

} // namespace quorvane::bench
