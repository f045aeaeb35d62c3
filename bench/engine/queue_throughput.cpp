// Packets per second through the engine's hardware queues on the simulated
// GPU: batches of empty dispatches on a compute queue and of small copies on
// an SDMA queue, each batch behind one publication and waited for, beside the
// same packets written by hand into a bare queue of the simulated platform.
// Compare each queue with its raw line of the same run.
#include <benchmark/benchmark.h>

#include <sched.h>

#include <cstring>
#include <memory>
#include <vector>

#include "code/registered_symbols.h"
#include "engine/compute_queue.h"
#include "engine/dma_queue.h"
#include "engine/dma_ring_memory.h"
#include "hsa/hsa.h"
#include "hsakmt/hsakmt.h"
#include "qvsim/control.h"
#include "qvsim/kernel_twin.h"
#include "result_check.h"

namespace quorvane::Graph {
namespace {

using bench::succeeded;

// Packets per timed iteration. Each iteration publishes one batch and waits once, so items
// processed is iterations times this.
constexpr unsigned batch = 64;

void emptyTwin(const void*, const hsa_kernel_dispatch_packet_t*, void*) {}

// Returns once the signal value is zero or below, yielding the processor between loads.
void spinUntilDone(const volatile hsa_signal_value_t* value) {
  while (__atomic_load_n(value, __ATOMIC_ACQUIRE) > 0) sched_yield();
}

/// The simulated machine's first GPU, an empty kernel and an event pool.
class Rig {
public:
  // The rig is built on first use only, so the topology load, runtime start and twin registration
  // happen once, whichever benchmark runs first.
  static Rig& get() {
    static Rig rig;
    return rig;
  }

  QueueTarget target() const {
    QueueTarget t;
    t.agent = gpu;
    t.kmtNode = 1;
    t.isa = {9, 0, 10};
    return t;
  }

  std::unique_ptr<EventPool> events = std::make_unique<EventPool>();
  KernelDescriptorSymbol descriptor{};
  KernelInfo info{};
  DeviceKernel kernel{};
  hsa_agent_t gpu{};

private:
  Rig() {
    qvsimLoadTopology(nullptr);
    hsa_init();
    hsaKmtOpenKFD();
    // Every GPU agent overwrites `gpu`, so the last GPU visited is kept, not the first.
    hsa_iterate_agents(
        [](hsa_agent_t agent, void* data) {
          std::uint32_t type = 0;
          hsa_agent_get_info(agent, HSA_AGENT_INFO_DEVICE, &type);
          if (type == HSA_DEVICE_TYPE_GPU) *static_cast<hsa_agent_t*>(data) = agent;
          return HSA_STATUS_SUCCESS;
        },
        &gpu);
    // Every packet, engine or raw, names this address as its kernel object, and the twin is
    // registered under it, which ties both paths to the same empty kernel.
    descriptor.address = reinterpret_cast<std::uint64_t>(descriptorBytes);
    kernel = {&descriptor, &descriptor, &info};
    qvsimRegisterKernelTwinForObject(descriptor.address, emptyTwin, nullptr);
  }

  alignas(64) unsigned char descriptorBytes[64] = {};
};

void ComputeQueueEmptyDispatches(benchmark::State& state) {
  Rig& rig = Rig::get();
  ComputeQueue queue(rig.target());
  KernelNodeInfo info;
  info.kernel = &rig.kernel;
  info.blockX = info.blockY = info.blockZ = info.gridX = info.gridY = info.gridZ = 1;
  for (auto _ : state) {
    // With batch 64, these are 63 dispatches with no event, so only the 64th reports completion.
    for (unsigned i = 0; i + 1 < batch; ++i) queue.addKernelDispatch(info, EventPtr());
    EventPtr done = rig.events->get();
    done->arm();
    queue.addKernelDispatch(info, EventPtr(done));
    queue.publish();
    spinUntilDone(done->value);
    // On failure the loop stops before retire, so a failed batch is never retired.
    if (!succeeded(state, done->failure() ? done->failure()->code : cudaSuccess, "the batch")) break;
    // Retiring after the wait frees the batch's slots for the next iteration.
    queue.retire();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(ComputeQueueEmptyDispatches)->UseRealTime();

void RawAqlEmptyDispatches(benchmark::State& state) {
  Rig& rig = Rig::get();
  hsa_queue_t* queue = nullptr;
  hsa_signal_t done{};
  volatile hsa_signal_value_t* value = nullptr;
  // The calls short-circuit: once one fails, the rest are not made and the benchmark returns.
  if (!succeeded(state,
                 hsa_queue_create(rig.gpu, 256, HSA_QUEUE_TYPE_SINGLE, nullptr, nullptr, UINT32_MAX, UINT32_MAX, &queue),
                 "hsa_queue_create") ||
      !succeeded(state, hsa_amd_signal_create(0, 0, nullptr, HSA_AMD_SIGNAL_AMD_GPU_ONLY, &done),
                 "hsa_amd_signal_create") ||
      !succeeded(state, hsa_amd_signal_value_pointer(done, &value), "hsa_amd_signal_value_pointer"))
    return;
  auto* amd = reinterpret_cast<amd_queue_t*>(queue);
  std::uint64_t next = 0;
  for (auto _ : state) {
    *value = 1;
    for (unsigned i = 0; i < batch; ++i) {
      while (next >= __atomic_load_n(&amd->read_dispatch_id, __ATOMIC_ACQUIRE) + queue->size) sched_yield();
      // Packets are 64 bytes each, and the slot index is next modulo the queue size.
      auto* slot = reinterpret_cast<hsa_kernel_dispatch_packet_t*>(static_cast<unsigned char*>(queue->base_address) +
                                                                   (next % queue->size) * 64);
      slot->workgroup_size_x = slot->workgroup_size_y = slot->workgroup_size_z = 1;
      slot->grid_size_x = slot->grid_size_y = slot->grid_size_z = 1;
      slot->kernel_object = rig.descriptor.address;
      slot->kernarg_address = nullptr;
      slot->completion_signal = i + 1 == batch ? done : hsa_signal_t{0};
      // Header and setup are written together as one 32-bit release store, after every other
      // field, so the packet only becomes valid once its body is complete.
      std::uint32_t first = (HSA_PACKET_TYPE_KERNEL_DISPATCH | 1u << HSA_PACKET_HEADER_BARRIER) | (1u << 16);
      __atomic_store_n(reinterpret_cast<std::uint32_t*>(slot), first, __ATOMIC_RELEASE);
      ++next;
    }
    // The write index and doorbell are published once per batch, after all 64 packets. The
    // doorbell holds the index of the last packet.
    __atomic_store_n(&amd->write_dispatch_id, next, __ATOMIC_RELEASE);
    auto* doorbell = reinterpret_cast<amd_signal_t*>(queue->doorbell_signal.handle);
    __atomic_store_n(doorbell->hardware_doorbell_ptr, next - 1, __ATOMIC_RELEASE);
    spinUntilDone(value);
  }
  state.SetItemsProcessed(state.iterations() * batch);
  hsa_signal_destroy(done);
  hsa_queue_destroy(queue);
}
BENCHMARK(RawAqlEmptyDispatches)->UseRealTime();

void DmaQueueSmallCopies(benchmark::State& state) {
  Rig& rig = Rig::get();
  DmaQueue queue(rig.target());
  // The same 64 bytes are copied each time, from the vector's first half into its second.
  std::vector<unsigned char> memory(8192);
  CopyNodeInfo info;
  info.source = reinterpret_cast<std::uint64_t>(memory.data());
  info.destination = info.source + 4096;
  info.width = 64;
  for (auto _ : state) {
    for (unsigned i = 0; i + 1 < batch; ++i) queue.addCopy(info, {}, EventPtr());
    EventPtr done = rig.events->get();
    done->arm();
    queue.addCopy(info, {}, EventPtr(done));
    queue.publish();
    spinUntilDone(done->value);
    if (!succeeded(state, done->failure() ? done->failure()->code : cudaSuccess, "the batch")) break;
    queue.retire();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(DmaQueueSmallCopies)->UseRealTime();

void RawSdmaSmallCopies(benchmark::State& state) {
  Rig& rig = Rig::get();
  KmtDmaRingMemory ringMemory(1);
  // The ring is 2 MiB, which is 524288 dwords. `write` counts dwords and never wraps; a ring
  // position is `write` modulo ringDwords.
  constexpr std::uint64_t ringBytes = 0x200000, ringDwords = ringBytes / 4;
  auto* ring = static_cast<std::uint32_t*>(ringMemory.allocate(ringBytes));
  std::memset(ring, 0, ringBytes);
  HsaQueueResource resource{};
  if (!succeeded(state,
                 hsaKmtCreateQueue(1, HSA_QUEUE_SDMA, 100, HSA_QUEUE_PRIORITY_NORMAL, ring, ringBytes, nullptr, &resource),
                 "hsaKmtCreateQueue")) {
    ringMemory.free(ring, ringBytes);
    return;
  }
  std::vector<unsigned char> memory(8192);
  const std::uint64_t source = reinterpret_cast<std::uint64_t>(memory.data()), destination = source + 4096;
  EventPtr done = rig.events->get();
  const std::uint64_t valueAddress = reinterpret_cast<std::uint64_t>(done->value);
  std::uint64_t write = 0;
  auto put = [&](std::initializer_list<std::uint32_t> dwords) {
    // A packet that would cross the ring's end is moved to the next lap instead. For example, with
    // write at 524285 and 7 dwords, 524292/524288 is 1 while 524285/524288 is 0, so three zero
    // dwords are written and write becomes 524288.
    if ((write + dwords.size()) / ringDwords != write / ringDwords) {
      // Zero dwords are one-dword NOPs: skip the tail to the next lap.
      std::memset(ring + write % ringDwords, 0, (ringDwords - write % ringDwords) * 4);
      write = (write / ringDwords + 1) * ringDwords;
    }
    // The read pointer counts bytes, hence write*4. The writer keeps at most half the ring ahead
    // of it.
    while (write * 4 + dwords.size() * 4 > __atomic_load_n(resource.Queue_read_ptr_aql, __ATOMIC_ACQUIRE) + ringBytes / 2)
      sched_yield();
    std::memcpy(ring + write % ringDwords, dwords.begin(), dwords.size() * 4);
    write += dwords.size();
  };
  for (auto _ : state) {
    done->arm();
    for (unsigned i = 0; i < batch; ++i)
      put({1, 63, 0, std::uint32_t(source), std::uint32_t(source >> 32), std::uint32_t(destination),
           std::uint32_t(destination >> 32)});
    // The closing packet addresses the event's value, which spinUntilDone then polls.
    put({0x5E00000A, std::uint32_t(valueAddress), std::uint32_t(valueAddress >> 32), 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0});
    // The write pointer and doorbell take byte offsets, not dwords, and both are set once per
    // batch.
    __atomic_store_n(resource.Queue_write_ptr_aql, write * 4, __ATOMIC_RELEASE);
    __atomic_store_n(resource.Queue_DoorBell_aql, write * 4, __ATOMIC_RELEASE);
    spinUntilDone(done->value);
  }
  state.SetItemsProcessed(state.iterations() * batch);
  // The queue is destroyed before its ring memory is freed.
  hsaKmtDestroyQueue(resource.QueueId);
  ringMemory.free(ring, ringBytes);
}
BENCHMARK(RawSdmaSmallCopies)->UseRealTime();

} // namespace
} // namespace quorvane::Graph
