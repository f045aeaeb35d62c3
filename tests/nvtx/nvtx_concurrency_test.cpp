// Many threads registering strings, starting ranges and pushing and popping
// on one domain at once: every registration gets its own index with its own
// string behind it, and the shared counters move by one per call, so the
// values handed out are exactly those a single thread would have seen.
#include <nvtx3/nvToolsExt.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nvtx_domain.h"

namespace {

constexpr int threadCount = 8;
constexpr int callsPerThread = 2000;

/// Holds the threads until all are there, so that their calls overlap. A
/// mutex and a condition, which valgrind's thread checkers understand.
class StartGate {
public:
  void arriveAndWait() {
    std::unique_lock lock(mutex);
    if (++arrived == threadCount) opened.notify_all();
    opened.wait(lock, [&] { return arrived == threadCount; });
  }

private:
  std::mutex mutex;
  std::condition_variable opened;
  int arrived = 0;
};

/// Runs `body(thread, call)` on every thread at once; returns each
/// thread's values.
template <typename Body>
std::vector<std::vector<std::int64_t>> onAllThreads(Body body) {
  std::vector<std::vector<std::int64_t>> values(threadCount);
  StartGate gate;
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t)
    threads.emplace_back([&, t] {
      gate.arriveAndWait();
      for (int i = 0; i < callsPerThread; ++i) values[t].push_back(body(t, i));
    });
  for (std::thread& thread : threads) thread.join();
  return values;
}

/// All values, sorted.
std::vector<std::int64_t> merged(const std::vector<std::vector<std::int64_t>>& values) {
  std::vector<std::int64_t> all;
  for (const auto& perThread : values) all.insert(all.end(), perThread.begin(), perThread.end());
  std::sort(all.begin(), all.end());
  return all;
}

/// first, first + 1, ... for every call of every thread.
std::vector<std::int64_t> sequence(std::int64_t first) {
  std::vector<std::int64_t> values(threadCount * callsPerThread);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = first + static_cast<std::int64_t>(i);
  return values;
}

std::string stringOf(int thread, int call) { return std::to_string(thread) + "/" + std::to_string(call); }

TEST(NvtxConcurrency, RegistrationsGetDistinctIndicesAndKeepTheirStrings) {
  nvtxDomainHandle_t domain = nvtxDomainCreateA("shared");
  auto narrow = onAllThreads([&](int t, int i) {
    return static_cast<std::int64_t>(
        reinterpret_cast<std::uintptr_t>(nvtxDomainRegisterStringA(domain, stringOf(t, i).c_str())));
  });
  auto wide = onAllThreads([&](int t, int i) {
    std::string text = stringOf(t, i);
    return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(
        nvtxDomainRegisterStringW(domain, std::wstring(text.begin(), text.end()).c_str())));
  });
  EXPECT_EQ(merged(narrow), sequence(0));
  EXPECT_EQ(merged(wide), sequence(0));
  const auto& kept = *reinterpret_cast<const quorvane::NvtxDomain*>(domain);
  for (int t = 0; t < threadCount; ++t) {
    for (int i = 0; i < callsPerThread; ++i) {
      std::string text;
      std::wstring wideText;
      ASSERT_TRUE(kept.narrowString(static_cast<std::size_t>(narrow[t][i]), text));
      ASSERT_TRUE(kept.wideString(static_cast<std::size_t>(wide[t][i]), wideText));
      ASSERT_EQ(text, stringOf(t, i));
      ASSERT_EQ(wideText, std::wstring(text.begin(), text.end()));
    }
  }
  nvtxDomainDestroy(domain);
}

TEST(NvtxConcurrency, CountersMoveByOnePerCall) {
  nvtxDomainHandle_t domain = nvtxDomainCreateW(L"shared");
  auto starts = onAllThreads([&](int, int) { return static_cast<std::int64_t>(nvtxDomainRangeStartEx(domain, nullptr)); });
  EXPECT_EQ(merged(starts), sequence(0));
  auto pushes = onAllThreads([&](int, int) { return std::int64_t{nvtxDomainRangePushEx(domain, nullptr)}; });
  EXPECT_EQ(merged(pushes), sequence(0));
  auto pops = onAllThreads([&](int, int) { return std::int64_t{nvtxDomainRangePop(domain)}; });
  EXPECT_EQ(merged(pops), sequence(0));
  EXPECT_EQ(nvtxDomainRangePushEx(domain, nullptr), 0);
  nvtxDomainDestroy(domain);
}

TEST(NvtxConcurrency, RegistrationsAndRangesInterleaved) {
  // Each call registers a string and pushes, and every other call also
  // pops and starts a range: the string list grows while the counters move.
  nvtxDomainHandle_t domain = nvtxDomainCreateA("mixed");
  std::vector<std::vector<std::int64_t>> depths(threadCount);
  auto strings = onAllThreads([&](int t, int i) {
    auto handle = reinterpret_cast<std::uintptr_t>(nvtxDomainRegisterStringA(domain, stringOf(t, i).c_str()));
    depths[t].push_back(nvtxDomainRangePushEx(domain, nullptr));
    if (i % 2) {
      nvtxDomainRangePop(domain);
      nvtxDomainRangeStartEx(domain, nullptr);
    }
    return static_cast<std::int64_t>(handle);
  });
  EXPECT_EQ(merged(strings), sequence(0));
  // Depths stay within what the pushes and pops so far allow, and the
  // counters end exactly where the calls leave them.
  for (const auto& perThread : depths)
    for (std::int64_t depth : perThread) ASSERT_TRUE(depth >= 0 && depth < threadCount * callsPerThread) << depth;
  EXPECT_EQ(nvtxDomainRangePushEx(domain, nullptr), threadCount * callsPerThread / 2);
  EXPECT_EQ(nvtxDomainRangeStartEx(domain, nullptr), std::uint64_t{threadCount * callsPerThread / 2});
  const auto& kept = *reinterpret_cast<const quorvane::NvtxDomain*>(domain);
  for (int t = 0; t < threadCount; ++t) {
    std::string text;
    ASSERT_TRUE(kept.narrowString(static_cast<std::size_t>(strings[t].back()), text));
    EXPECT_EQ(text, stringOf(t, callsPerThread - 1));
  }
  nvtxDomainDestroy(domain);
}

TEST(NvtxConcurrency, DefaultDomainCountsEveryThreadsCalls) {
  nvtxRangeId_t first = nvtxRangeStartA("before");
  int depth = nvtxRangePushA("before");
  onAllThreads([&](int t, int) {
    // Half the threads push and pop in pairs, the others start ranges.
    if (t % 2) {
      nvtxRangePushA("pair");
      nvtxRangePop();
    } else {
      nvtxRangeStartW(L"range");
    }
    return std::int64_t{0};
  });
  EXPECT_EQ(nvtxRangeStartA("after"), first + 1 + threadCount / 2 * callsPerThread);
  EXPECT_EQ(nvtxRangePop(), depth);
}

} // namespace
