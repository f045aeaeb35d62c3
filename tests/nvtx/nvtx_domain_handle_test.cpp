// Every NVTX function that takes a domain, given a handle that names no live
// domain: a destroyed one, one destroyed twice, garbage, the inside of a live
// domain and the handles of the runtime's own objects. Each call does nothing
// and returns NVTX's failure value; nothing crashes, hangs or is freed twice,
// and the objects the handles point at are left as they were.
#include <cuda_runtime_api.h>
#include <nvtx3/nvToolsExt.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nvtx_domain.h"

namespace {

std::int64_t indexOf(nvtxStringHandle_t handle) {
  return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(handle));
}

nvtxDomainHandle_t asDomain(const void* pointer) {
  return reinterpret_cast<nvtxDomainHandle_t>(const_cast<void*>(pointer));
}

nvtxDomainHandle_t asDomain(std::uintptr_t value) { return reinterpret_cast<nvtxDomainHandle_t>(value); }

/// A domain-taking call and what it returns for a handle that names no
/// domain (0 for the functions that return nothing).
struct DomainCall {
  const char* name;
  std::function<std::int64_t(nvtxDomainHandle_t)> call;
  std::int64_t refused;
};

const std::vector<DomainCall>& domainCalls() {
  static const std::vector<DomainCall> calls = {
      {"nvtxDomainRegisterStringA", [](nvtxDomainHandle_t d) { return indexOf(nvtxDomainRegisterStringA(d, "s")); }, 0},
      {"nvtxDomainRegisterStringW", [](nvtxDomainHandle_t d) { return indexOf(nvtxDomainRegisterStringW(d, L"s")); }, 0},
      {"nvtxDomainRangePushEx", [](nvtxDomainHandle_t d) { return std::int64_t{nvtxDomainRangePushEx(d, nullptr)}; }, -1},
      {"nvtxDomainRangePop", [](nvtxDomainHandle_t d) { return std::int64_t{nvtxDomainRangePop(d)}; }, -1},
      {"nvtxDomainRangeStartEx",
       [](nvtxDomainHandle_t d) { return static_cast<std::int64_t>(nvtxDomainRangeStartEx(d, nullptr)); }, 0},
      {"nvtxDomainRangeEnd", [](nvtxDomainHandle_t d) { return nvtxDomainRangeEnd(d, 7), std::int64_t{0}; }, 0},
      {"nvtxDomainMarkEx", [](nvtxDomainHandle_t d) { return nvtxDomainMarkEx(d, nullptr), std::int64_t{0}; }, 0},
      {"nvtxDomainNameCategoryA",
       [](nvtxDomainHandle_t d) { return nvtxDomainNameCategoryA(d, 1, "c"), std::int64_t{0}; }, 0},
      {"nvtxDomainNameCategoryW",
       [](nvtxDomainHandle_t d) { return nvtxDomainNameCategoryW(d, 1, L"c"), std::int64_t{0}; }, 0},
      {"nvtxDomainDestroy", [](nvtxDomainHandle_t d) { return nvtxDomainDestroy(d), std::int64_t{0}; }, 0},
  };
  return calls;
}

/// Objects the hostile handles point at or into, which the calls must leave
/// alone.
class NvtxHostileHandles : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&event), cudaSuccess);
    ASSERT_EQ(cudaGraphCreate(&graph, 0), cudaSuccess);
    live = nvtxDomainCreateA("live");
    garbage.assign(256, 0xA5);
  }
  void TearDown() override {
    cudaGraphDestroy(graph);
    cudaEventDestroy(event);
    cudaStreamDestroy(stream);
    nvtxDomainDestroy(live);
  }

  /// Hostile handles by name; each is made anew for every call.
  struct Hostile {
    const char* name;
    std::function<nvtxDomainHandle_t()> make;
  };
  std::vector<Hostile> hostileHandles() {
    std::vector<Hostile> handles = {
        {"destroyed domain",
         [] {
           nvtxDomainHandle_t domain = nvtxDomainCreateA("destroyed");
           nvtxDomainDestroy(domain);
           return domain;
         }},
        {"domain destroyed twice",
         [] {
           nvtxDomainHandle_t domain = nvtxDomainCreateW(L"destroyed twice");
           nvtxDomainDestroy(domain);
           nvtxDomainDestroy(domain);
           return domain;
         }},
        {"CUDA stream", [this] { return asDomain(stream); }},
        {"CUDA event", [this] { return asDomain(event); }},
        {"CUDA graph", [this] { return asDomain(graph); }},
        {"inside a live domain", [this] { return asDomain(reinterpret_cast<std::uintptr_t>(live) + 16); }},
        {"heap garbage", [this] { return asDomain(garbage.data() + 16); }},
        {"stack address", [this] { return asDomain(&stackWord); }},
        {"small integer", [] { return asDomain(std::uintptr_t{0x40}); }},
        {"misaligned", [this] { return asDomain(reinterpret_cast<std::uintptr_t>(live) + 3); }},
        {"unmapped address", [] { return asDomain(std::uintptr_t{0x7ff0'dead'0000}); }},
    };
    std::mt19937_64 random(12345);
    for (const char* name : {"random value 1", "random value 2", "random value 3"}) {
      const std::uintptr_t value = random();
      handles.push_back({name, [value] { return asDomain(value); }});
    }
    return handles;
  }

  cudaStream_t stream = nullptr;
  cudaEvent_t event = nullptr;
  cudaGraph_t graph = nullptr;
  nvtxDomainHandle_t live = nullptr;
  std::vector<unsigned char> garbage;
  std::uint64_t stackWord = 0;
};

TEST_F(NvtxHostileHandles, EveryDomainCallRefusesAHandleThatNamesNoDomain) {
  for (const Hostile& hostile : hostileHandles())
    for (const DomainCall& call : domainCalls())
      EXPECT_EQ(call.call(hostile.make()), call.refused) << call.name << " on " << hostile.name;

  // What the handles pointed at is as it was: the runtime's objects work and
  // the live domain's counters and strings are untouched.
  EXPECT_EQ(cudaStreamQuery(stream), cudaSuccess);
  EXPECT_EQ(cudaEventRecord(event, stream), cudaSuccess);
  EXPECT_EQ(cudaEventSynchronize(event), cudaSuccess);
  std::size_t nodes = 1;
  EXPECT_EQ(cudaGraphGetNodes(graph, nullptr, &nodes), cudaSuccess);
  EXPECT_EQ(nodes, 0u);
  EXPECT_EQ(nvtxDomainRangePushEx(live, nullptr), 0);
  EXPECT_EQ(nvtxDomainRangeStartEx(live, nullptr), 0u);
  EXPECT_EQ(indexOf(nvtxDomainRegisterStringA(live, "first")), 0);
  EXPECT_EQ(garbage, std::vector<unsigned char>(256, 0xA5));
}

TEST(NvtxDomainDestroy, DestroyingTwiceFreesOnce) {
  nvtxDomainHandle_t twice = nvtxDomainCreateA("twice");
  nvtxDomainDestroy(twice);
  nvtxDomainDestroy(twice);
  // Enough domains freed after it that freed storage is taken again: storage
  // freed twice would go to two of the domains made next.
  constexpr int count = 4000;
  std::vector<nvtxDomainHandle_t> created;
  for (int i = 0; i < count; ++i) created.push_back(nvtxDomainCreateA("first round"));
  for (nvtxDomainHandle_t each : created) nvtxDomainDestroy(each);
  created.clear();
  for (int i = 0; i < count; ++i) created.push_back(nvtxDomainCreateA("second round"));
  for (std::size_t i = 0; i < created.size(); ++i)
    ASSERT_EQ(nvtxDomainRangeStartEx(created[i], nullptr), 0u) << "domain " << i << " shares its storage";
  for (nvtxDomainHandle_t each : created) nvtxDomainDestroy(each);
}

TEST(NvtxDomainDestroy, CallsRacingTheDestroyEitherUseTheDomainOrAreRefused) {
  constexpr int threadCount = 4;
  constexpr int rounds = 50;
  for (int round = 0; round < rounds; ++round) {
    nvtxDomainHandle_t domain = nvtxDomainCreateA("raced");
    // Index 0 is taken, so a thread's registration that returns 0 was refused.
    ASSERT_EQ(indexOf(nvtxDomainRegisterStringA(domain, "first")), 0);
    std::atomic<int> started{0};
    std::atomic<int> refusedThreads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
      threads.emplace_back([&] {
        started.fetch_add(1);
        for (;;) {
          if (indexOf(nvtxDomainRegisterStringA(domain, "raced string")) == 0) break;
          nvtxDomainRangePushEx(domain, nullptr);
          nvtxDomainRangePop(domain);
        }
        refusedThreads.fetch_add(1);
      });
    while (started.load() < threadCount) std::this_thread::yield();
    nvtxDomainDestroy(domain);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(refusedThreads.load(), threadCount);
  }
}

} // namespace
