// Packet-processor latency and throughput of the simulated HSA runtime:
// an empty dispatch's round trip (packet written to completion signal seen)
// and batches of empty dispatches behind one doorbell.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "hsa/hsa.h"
#include "qvsim/control.h"
#include "qvsim/kernel_twin.h"

namespace {

// Twin registered for the rig's kernel object; it does nothing, so a dispatch's time is the packet
// processor's own work and nothing else.
void emptyTwin(const void*, const hsa_kernel_dispatch_packet_t*, void*) {}

/// One GPU queue with an empty twin, written to as the runtime writes.
class DispatchRig {
 public:
  // The steps run in order: the topology is loaded before hsa_init, then the GPU agent is found, a
  // 1024-packet queue and a completion signal are created, and the twin is keyed to the
  // descriptor's address.
  DispatchRig() {
    qvsimLoadTopology(nullptr);
    if (hsa_init() != HSA_STATUS_SUCCESS) return;
    // The callback keeps the last GPU agent it meets and never stops the iteration early.
    hsa_iterate_agents(
        [](hsa_agent_t agent, void* data) {
          uint32_t type = 0;
          hsa_agent_get_info(agent, HSA_AGENT_INFO_DEVICE, &type);
          if (type == HSA_DEVICE_TYPE_GPU) *static_cast<hsa_agent_t*>(data) = agent;
          return HSA_STATUS_SUCCESS;
        },
        &gpu_);
    // queue_ stays null when creation does not set it, which ready() reports.
    hsa_queue_create(gpu_, 1024, HSA_QUEUE_TYPE_SINGLE, nullptr, nullptr, UINT32_MAX, UINT32_MAX, &queue_);
    hsa_amd_signal_create(0, 0, nullptr, HSA_AMD_SIGNAL_AMD_GPU_ONLY, &done_);
    hsa_amd_signal_value_pointer(done_, &value_);
    // Only the descriptor's address matters: it is the kernel object that the twin is registered
    // for.
    std::memset(descriptor_, 0, sizeof descriptor_);
    qvsimRegisterKernelTwinForObject(reinterpret_cast<uint64_t>(descriptor_), emptyTwin, nullptr);
  }
  ~DispatchRig() {
    qvsimUnregisterKernelTwinForObject(reinterpret_cast<uint64_t>(descriptor_));
    if (queue_ != nullptr) hsa_queue_destroy(queue_);
    hsa_signal_destroy(done_);
    hsa_shut_down();
  }
  bool ready() const { return queue_ != nullptr; }

  /// Writes `count` dispatches, the last one completing `done`, and rings once.
  void submit(unsigned count) {
    *value_ = 1;
    // Before this loop the signal is set to 1; waitDone spins until the last packet's completion
    // drops it below 1.
    for (unsigned i = 0; i < count; ++i) {
      // Waits for room: a slot is free only while next_ is below the processor's read index plus
      // the queue size.
      while (next_ >= readIndex() + queue_->size) {
      }
      // Packets are 64 bytes each, at next_ modulo the size; with 1024 slots, next_ 1030 writes
      // slot 6.
      auto* slot = reinterpret_cast<hsa_kernel_dispatch_packet_t*>(static_cast<uint8_t*>(queue_->base_address) +
                                                                   (next_ % queue_->size) * 64);
      slot->workgroup_size_x = slot->workgroup_size_y = slot->workgroup_size_z = 1;
      slot->grid_size_x = slot->grid_size_y = slot->grid_size_z = 1;
      slot->kernel_object = reinterpret_cast<uint64_t>(descriptor_);
      slot->kernarg_address = nullptr;
      // Only the last packet carries the signal, and the others get the null handle, so one
      // completion marks the whole batch.
      slot->completion_signal = i + 1 == count ? done_ : hsa_signal_t{0};
      const uint32_t headerAndSetup = (HSA_PACKET_TYPE_KERNEL_DISPATCH | 1u << HSA_PACKET_HEADER_BARRIER) | (1u << 16);
      // The header word is stored last, with release, so the processor cannot see a valid header
      // before the body fields are written.
      std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(slot)).store(headerAndSetup, std::memory_order_release);
      ++next_;
    }
    auto* amd = reinterpret_cast<amd_queue_t*>(queue_);
    // The write index is published before the doorbell, which takes the index of the last packet
    // written: three packets from next_ 0 ring with 2.
    std::atomic_ref<uint64_t>(const_cast<uint64_t&>(amd->write_dispatch_id)).store(next_, std::memory_order_release);
    auto* doorbell = reinterpret_cast<amd_signal_t*>(queue_->doorbell_signal.handle);
    std::atomic_ref<uint64_t>(const_cast<uint64_t&>(*doorbell->hardware_doorbell_ptr))
        .store(next_ - 1, std::memory_order_release);
  }

  void waitDone() {
    while (std::atomic_ref<int64_t>(const_cast<int64_t&>(*value_)).load(std::memory_order_acquire) >= 1)
      __builtin_ia32_pause();
  }

 private:
  // Acquire load of the processor's read index, used by the room check in submit.
  uint64_t readIndex() const {
    return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(reinterpret_cast<amd_queue_t*>(queue_)->read_dispatch_id))
        .load(std::memory_order_acquire);
  }

  hsa_agent_t gpu_{};
  hsa_queue_t* queue_ = nullptr;
  hsa_signal_t done_{};
  // Points at the signal's value, which submit writes and waitDone polls directly.
  volatile hsa_signal_value_t* value_ = nullptr;
  uint64_t next_ = 0;
  alignas(64) uint8_t descriptor_[64];
};

// A missing queue is reported as an error, not as figures.
void BM_EmptyDispatchRoundTrip(benchmark::State& state) {
  DispatchRig rig;
  if (!rig.ready()) {
    state.SkipWithError("no simulated GPU queue");
    return;
  }
  for (auto _ : state) {
    rig.submit(1);
    rig.waitDone();
  }
}
// Repetitions give the median among runs, steadier than a mean on a noisy machine.
BENCHMARK(BM_EmptyDispatchRoundTrip)->Repetitions(5)->ReportAggregatesOnly(true);

/// Baseline for the round trip: the same hand-over between two spinning
/// threads without any packet, the floor a packet processor thread can reach.
void BM_ThreadPingPongBaseline(benchmark::State& state) {
  std::atomic<uint64_t> request{0}, answer{0};
  std::atomic<bool> stop{false};
  // The responder echoes each new request number into answer, pausing while none is new.
  std::thread responder([&] {
    uint64_t seen = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      uint64_t value = request.load(std::memory_order_acquire);
      if (value != seen) {
        seen = value;
        answer.store(value, std::memory_order_release);
      } else {
        __builtin_ia32_pause();
      }
    }
  });
  uint64_t round = 0;
  for (auto _ : state) {
    request.store(++round, std::memory_order_release);
    while (answer.load(std::memory_order_acquire) != round) __builtin_ia32_pause();
  }
  // Stop is set only after the timed loop, so the responder spins for the whole run.
  stop.store(true);
  responder.join();
}
BENCHMARK(BM_ThreadPingPongBaseline)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_BatchedEmptyDispatches(benchmark::State& state) {
  DispatchRig rig;
  if (!rig.ready()) {
    state.SkipWithError("no simulated GPU queue");
    return;
  }
  const auto batch = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    rig.submit(batch);
    rig.waitDone();
  }
  // Counts dispatches, not batches: 100 iterations of batch 64 report 6400 items.
  state.SetItemsProcessed(state.iterations() * batch);
}
// Both batch sizes are below the queue's 1024 slots.
BENCHMARK(BM_BatchedEmptyDispatches)->Arg(64)->Arg(512);

}  // namespace
