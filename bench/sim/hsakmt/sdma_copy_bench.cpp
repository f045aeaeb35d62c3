// Throughput of the simulated SDMA engine's linear copy against memcpy of
// the same size measured in the same run (counter "ratio_to_memcpy": time of
// the SDMA copy divided by the time of memcpy).
#include "hsakmt/hsakmt.h"

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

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
    while (__atomic_load_n(resource.Queue_read_ptr_aql, __ATOMIC_ACQUIRE) < index * 4) sched_yield();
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
  auto sdmaStart = std::chrono::steady_clock::now();
  for (auto _ : state) queue.copy(destination.data(), source.data(), size);
  double sdmaSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sdmaStart).count();

  // The baseline: memcpy of the same size as often, in the same run.
  auto memcpyStart = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < state.iterations(); ++i) {
    std::memcpy(destination.data(), source.data(), size);
    benchmark::ClobberMemory();
  }
  double memcpySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - memcpyStart).count();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
  state.counters["ratio_to_memcpy"] = memcpySeconds > 0 ? sdmaSeconds / memcpySeconds : 0;
}

BENCHMARK(sdmaLinearCopy)->RangeMultiplier(16)->Range(4096, 64 << 20)->UseRealTime();

}  // namespace
