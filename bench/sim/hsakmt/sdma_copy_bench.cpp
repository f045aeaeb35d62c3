// Throughput of the simulated SDMA engine's linear copy against memcpy of
// the same size (counter "ratio_to_memcpy": time of the SDMA copies divided
// by the time of as many memcpy calls). Each SDMA copy is followed by a
// memcpy or follows one, timed apart, so that both see the same load of a
// shared machine.
#include "hsakmt/hsakmt.h"

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

constexpr uint64_t ringBytes = 0x200000;
constexpr uint64_t ringDwords = ringBytes / 4;
constexpr uint64_t chunk = 0x3FFFE0;

void check(HSAKMT_STATUS status, const char* what) {
  if (status != HSAKMT_STATUS_SUCCESS) throw std::runtime_error(what);
}

/// One SDMA queue fed the way the runtime feeds it.
class CopyQueue {
 public:
  CopyQueue() {
    HsaSystemProperties system{};
    check(hsaKmtOpenKFD(), "hsaKmtOpenKFD");
    check(hsaKmtAcquireSystemProperties(&system), "hsaKmtAcquireSystemProperties");
    HsaMemFlags flags;
    flags.Value = 0xC1;
    check(hsaKmtAllocMemory(0, ringBytes, flags, &memory), "hsaKmtAllocMemory");
    ring = static_cast<uint32_t*>(memory);
    check(hsaKmtCreateQueue(1, HSA_QUEUE_SDMA, 100, HSA_QUEUE_PRIORITY_NORMAL, memory, ringBytes, nullptr, &resource),
          "hsaKmtCreateQueue");
  }

  ~CopyQueue() {
    hsaKmtDestroyQueue(resource.QueueId);
    hsaKmtFreeMemory(memory, ringBytes);
    hsaKmtCloseKFD();
  }

  void copy(void* destination, const void* source, uint64_t size) {
    auto d = reinterpret_cast<uint64_t>(destination), s = reinterpret_cast<uint64_t>(source);
    for (uint64_t offset = 0; offset < size; offset += chunk) {
      uint32_t count = static_cast<uint32_t>(std::min(size - 1 - offset, chunk - 1));
      uint64_t src = s + offset, dst = d + offset;
      put({0x00000001, count, 0, static_cast<uint32_t>(src), static_cast<uint32_t>(src >> 32),
           static_cast<uint32_t>(dst), static_cast<uint32_t>(dst >> 32)});
    }
    __atomic_store_n(resource.Queue_write_ptr_aql, index * 4, __ATOMIC_RELEASE);
    __atomic_store_n(resource.Queue_DoorBell_aql, index * 4, __ATOMIC_RELEASE);
    // Waited for as the runtime waits for its copies: polled closely at
    // first, then yielding the processor, then sleeping between polls, so
    // that a long copy does not compete with its own waiter.
    for (uint32_t polls = 0; __atomic_load_n(resource.Queue_read_ptr_aql, __ATOMIC_ACQUIRE) < index * 4; ++polls)
      if (polls < 4096)
        __builtin_ia32_pause();
      else if (polls < 4096 + 64)
        sched_yield();
      else
        std::this_thread::sleep_for(std::chrono::microseconds(20));
  }

 private:
  void put(std::initializer_list<uint32_t> packet) {
    // Packets never wrap: a NOP and zeros fill the ring's tail instead.
    if ((index + packet.size()) / ringDwords > index / ringDwords) {
      uint64_t slot = index % ringDwords;
      std::fill(ring + slot, ring + ringDwords, 0);
      ring[slot] = static_cast<uint32_t>(~static_cast<uint32_t>(index)) << 16;
      index = (index / ringDwords + 1) * ringDwords;
    }
    for (uint32_t dword : packet) ring[index++ % ringDwords] = dword;
  }

  void* memory = nullptr;
  uint32_t* ring = nullptr;
  HsaQueueResource resource{};
  uint64_t index = 0;
};

void sdmaLinearCopy(benchmark::State& state) {
  static CopyQueue queue;
  uint64_t size = static_cast<uint64_t>(state.range(0));
  std::vector<uint8_t> source(size, 1), destination(size, 0);
  using Clock = std::chrono::steady_clock;
  Clock::duration sdmaTime{}, memcpyTime{};
  bool memcpyFirst = false;
  for (auto _ : state) {
    // The baseline: memcpy of the same size, before or after the SDMA copy
    // in turn, so that neither always finds the lines the other left in
    // the caches.
    Clock::duration sdma{}, baseline{};
    for (bool runMemcpy : {memcpyFirst, !memcpyFirst}) {
      Clock::time_point start = Clock::now();
      if (runMemcpy) {
        std::memcpy(destination.data(), source.data(), size);
        benchmark::ClobberMemory();
        baseline = Clock::now() - start;
      } else {
        queue.copy(destination.data(), source.data(), size);
        sdma = Clock::now() - start;
      }
    }
    memcpyFirst = !memcpyFirst;
    sdmaTime += sdma;
    memcpyTime += baseline;
    state.SetIterationTime(std::chrono::duration<double>(sdma).count());
  }
  if (destination != source) state.SkipWithError("the copies did not copy");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
  state.counters["ratio_to_memcpy"] = memcpyTime.count() > 0
                                          ? std::chrono::duration<double>(sdmaTime) / std::chrono::duration<double>(memcpyTime)
                                          : 0;
}

BENCHMARK(sdmaLinearCopy)->RangeMultiplier(16)->Range(4096, 64 << 20)->UseManualTime();

}  // namespace
